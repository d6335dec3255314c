// The "Shared" place of the main window: every share link of the user in
// one keyboard-driven table, with search, status filter and revoke.
// Touches: DOM; network (through the client).
import { useCallback, useRef, useState } from "react";
import { ApiError } from "../../api/errors";
import type { ApiClient } from "../../api/client";
import { currentLocale, useCatalogue } from "../../i18n";
import { FileIcon, Icon, isolatedSafeName, SafeName, useLinkList } from "../../kit";
import { ManagementHeading, type LinkFilter } from "../management/ManagementHeading";
import { ManagementTable } from "../management/ManagementTable";
import { nextFocusAfterRevoke } from "../management/nextFocus";
import { RelativeTime } from "../management/RelativeTime";
import { RevokeConfirm } from "../management/RevokeConfirm";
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
  return entries.filter((entry) => {
    const live = isLiveShare(entry, now);
    if (filter === "active" && !live) return false;
    if (filter === "closed" && live) return false;
    return entry.fileName.toLocaleLowerCase(locale).includes(needle);
  });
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
  const list = useLinkList(load, revokeShare, revision);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<LinkFilter>("active");
  const [asking, setAsking] = useState<ShareEntry | null>(null);
  const [focusRequest, setFocusRequest] = useState<{ publicRef: string } | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const shown = filterShares(list.entries, query, filter);

  const askRevoke = (entry: ShareEntry) => {
    if (entry.state === "revoked") return;
    list.clearRevokeError();
    setAsking(entry);
  };
  const confirmRevoke = async () => {
    if (!asking) return;
    const next = nextFocusAfterRevoke(
      shown.map((entry) => entry.publicRef),
      asking.publicRef,
    );
    if (!(await list.revoke(asking.publicRef))) return;
    setAsking(null);
    if (next === null) heading.current?.focus();
    else setFocusRequest({ publicRef: next });
  };

  const filtered = query.trim() !== "" || filter !== "active";
  return (
    <div className="management-view shares-view">
      <ManagementHeading
        title={texts.sharing.global}
        purpose={texts.sharing.intro}
        note={texts.management.linkNotice}
        query={query}
        onQuery={setQuery}
        filter={filter}
        onFilter={setFilter}
        onRefresh={() => void list.refresh()}
        loading={list.loading}
        headingRef={heading}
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
        entries={shown}
        loading={list.loading}
        busy={list.mutating}
        onOpen={onReveal}
        onRevoke={askRevoke}
        emptyText={filtered ? texts.management.noMatches : texts.management.emptyShares}
        emptyAction={filtered ? texts.management.resetFilters : texts.management.browseFiles}
        onEmptyAction={() => {
          if (filtered) {
            setQuery("");
            setFilter("active");
          } else onBrowse();
        }}
        error={list.error}
        onRetry={() => void list.refresh()}
        focusRequest={focusRequest}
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
                onClick={() => askRevoke(entry)}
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
          onConfirm={() => void confirmRevoke()}
          onClose={() => setAsking(null)}
        />
      ) : null}
    </div>
  );
}
