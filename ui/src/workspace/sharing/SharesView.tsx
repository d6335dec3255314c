// The "Shared" place of the main window: every share link of the user in
// one keyboard-driven table, with search, status filter and revoke.
// Touches: DOM; network (through the client).
import { useCallback } from "react";
import { ApiError } from "../../api/errors";
import type { ApiClient } from "../../api/client";
import { currentLocale, useCatalogue } from "../../i18n";
import { FileIcon, Icon, isolatedSafeName, SafeName } from "../../kit";
import { ManagementHeading, type LinkFilter } from "../management/ManagementHeading";
import { ManagementTable } from "../management/ManagementTable";
import { RelativeTime } from "../management/RelativeTime";
import { RevokeConfirm } from "../management/RevokeConfirm";
import { passesLinkFilter, useLinkManagement } from "../management/useLinkManagement";
import type { ShareEntry } from "./ShareList";

export type SharesClient = Pick<ApiClient, "listShares" | "revokeShare">;

// Every page of the user's links, newest first (equal times by publicRef).
// A cursor met twice would loop for ever: the answer is refused instead.
export async function loadAllShares(client: SharesClient): Promise<ShareEntry[]> {
  const entries: ShareEntry[] = [];
  const seen = new Set<string>();
  let cursor: string | null = null;
  do {
    const page = await client.listShares(null, cursor);
    entries.push(...page.shares);
    cursor = page.nextCursor;
    if (cursor !== null) {
      if (seen.has(cursor)) throw new ApiError(0, "invalid_response");
      seen.add(cursor);
    }
  } while (cursor !== null);
  return entries.sort((a, b) => b.createdAt - a.createdAt || (a.publicRef < b.publicRef ? -1 : a.publicRef > b.publicRef ? 1 : 0));
}

export function isLiveShare(entry: ShareEntry, now: number = Date.now()): boolean {
  return (entry.state === "active" || entry.state === "locked") && entry.expiresAt > now;
}

export function shareStateOf(entry: ShareEntry, now: number = Date.now()): ShareEntry["state"] {
  return entry.expiresAt <= now && entry.state !== "revoked" ? "expired" : entry.state;
}

export function filterShares(entries: ShareEntry[], query: string, filter: LinkFilter, now: number = Date.now()) {
  const locale = currentLocale();
  const needle = query.trim().toLocaleLowerCase(locale);
  return entries.filter(
    (entry) =>
      passesLinkFilter(isLiveShare(entry, now), filter) && entry.fileName.toLocaleLowerCase(locale).includes(needle),
  );
}

export interface SharesViewProps {
  client: SharesClient;
  onReveal: (entry: ShareEntry) => void;
  onBrowse: () => void;
  revision?: unknown;
}

export function SharesView({ client, onReveal, onBrowse, revision }: SharesViewProps) {
  const catalogue = useCatalogue();
  const texts = catalogue();
  const load = useCallback(() => loadAllShares(client), [client]);
  const revokeShare = useCallback((publicRef: string) => client.revokeShare(publicRef), [client]);
  const view = useLinkManagement({ load, revoke: revokeShare, select: filterShares, onBrowse, revision });
  const { list, asking } = view;

  return (
    <div className="management-view shares-view">
      <ManagementHeading
        title={texts.sharing.global}
        purpose={texts.sharing.intro}
        note={texts.management.linkNotice}
        query={view.query}
        onQuery={view.setQuery}
        filter={view.filter}
        onFilter={view.setFilter}
        onRefresh={() => void list.refresh()}
        loading={list.loading}
        headingRef={view.heading}
      />
      <ManagementTable
        title={texts.sharing.global}
        columns={[
          texts.files.name,
          texts.management.created,
          texts.sharing.expires,
          texts.sharing.downloads,
          texts.management.password,
          texts.management.actions,
        ]}
        entries={view.shown}
        loading={list.loading}
        busy={list.mutating}
        onOpen={onReveal}
        onRevoke={view.askRevoke}
        emptyText={view.filtered ? texts.management.noMatches : texts.management.emptyShares}
        emptyAction={view.filtered ? texts.management.resetFilters : texts.management.browseFiles}
        onEmptyAction={view.emptyAction}
        error={list.error}
        onRetry={() => void list.refresh()}
        focusRequest={view.focusRequest}
        renderRow={(entry) => (
          <>
            <td>
              <FileIcon name={entry.fileName} />
              <SafeName name={entry.fileName} />
              {isLiveShare(entry) ? null : (
                <span className="link-state">{texts.management.shareState[shareStateOf(entry)]}</span>
              )}
            </td>
            <td>
              <RelativeTime value={entry.createdAt} />
            </td>
            <td>
              <RelativeTime value={entry.expiresAt} relative />
            </td>
            <td>{texts.management.downloadCount(entry.downloadCount, entry.maxDownloads)}</td>
            <td>
              <span
                role="img"
                aria-label={entry.passwordProtected ? texts.sharing.passwordProtected : texts.sharing.noPassword}
              >
                <Icon name={entry.passwordProtected ? "lock" : "unlock"} />
              </span>
            </td>
            <td>
              <button type="button" className="button quiet" onClick={() => onReveal(entry)}>
                {texts.management.showFile}
              </button>
              <button
                type="button"
                className="button quiet"
                disabled={list.mutating || entry.state === "revoked"}
                onClick={() => view.askRevoke(entry)}
              >
                {texts.sharing.revoke}
              </button>
            </td>
          </>
        )}
      />
      {asking ? (
        <RevokeConfirm
          title={texts.sharing.revoke}
          message={texts.sharing.revokeConfirm(isolatedSafeName(asking.fileName))}
          busy={list.mutating}
          error={list.revokeError}
          onConfirm={() => void view.confirmRevoke()}
          onClose={view.closeRevoke}
        />
      ) : null}
    </div>
  );
}
