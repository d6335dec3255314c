// The "Buckets" place of the main window: every upload request of the user
// in one keyboard-driven table, each shown with the path of its folder.
// Touches: DOM; network (through the client).
import { useCallback, useRef, useState } from "react";
import type { ApiClient } from "../../api/client";
import type { UploadRequest } from "../../api/responseSchemas";
import { currentLocale, formatBytes, formatNumber, useCatalogue } from "../../i18n";
import { DialogShell, Icon, isolatedSafeName, safeName, SafeName } from "../../kit";
import { ManagementHeading, type LinkFilter } from "../management/ManagementHeading";
import { ManagementTable } from "../management/ManagementTable";
import { RelativeTime } from "../management/RelativeTime";
import { RevokeConfirm } from "../management/RevokeConfirm";
import { passesLinkFilter, useLinkManagement } from "../management/useLinkManagement";
import { BucketReceipts } from "./BucketReceipts";

export type BucketsClient = Pick<
  ApiClient,
  "listUploadRequests" | "revokeUploadRequest" | "listUploadRequestFiles" | "items"
>;

// A request with the names of its folder's path: empty for the top level,
// null when the path could not be found (a deleted folder).
export type BucketEntry = UploadRequest & { path: string[] | null };

const pathLookupsAtOnce = 6;

// Folder paths by folder id, failures included, for the life of a view.
export type PathCache = Map<string, Promise<string[] | null>>;

export async function loadBuckets(client: BucketsClient, cache: PathCache): Promise<BucketEntry[]> {
  const { requests } = await client.listUploadRequests();
  const pathOf = (folderId: string) => {
    let path = cache.get(folderId);
    if (!path) {
      path = client.items(folderId).then(
        (items) => items.breadcrumbs.map((crumb) => crumb.name),
        () => null,
      );
      cache.set(folderId, path);
    }
    return path;
  };
  const entries: BucketEntry[] = [];
  for (let start = 0; start < requests.length; start += pathLookupsAtOnce) {
    const batch = requests.slice(start, start + pathLookupsAtOnce);
    const paths = await Promise.all(
      batch.map((request) => (request.folderId === null ? Promise.resolve([]) : pathOf(request.folderId))),
    );
    batch.forEach((request, index) => entries.push({ ...request, path: paths[index] ?? null }));
  }
  return entries;
}

export function isLiveBucket(entry: UploadRequest, now: number = Date.now()): boolean {
  return entry.state === "active" && entry.expiresAt > now;
}

export function filterBuckets(
  entries: BucketEntry[],
  query: string,
  filter: LinkFilter,
  product: string,
  now: number = Date.now(),
): BucketEntry[] {
  const locale = currentLocale();
  const needle = query.trim().toLocaleLowerCase(locale);
  return entries.filter((entry) => {
    if (!passesLinkFilter(isLiveBucket(entry, now), filter)) return false;
    const text = [entry.title, product, (entry.path ?? []).join(" / ")].join(" ").toLocaleLowerCase(locale);
    return text.includes(needle);
  });
}

export interface BucketsViewProps {
  client: BucketsClient;
  onBrowse: () => void;
  revision?: unknown;
}

export function BucketsView({ client, onBrowse, revision }: BucketsViewProps) {
  const catalogue = useCatalogue();
  const texts = catalogue();
  const cache = useRef<PathCache>(new Map());
  const load = useCallback(() => loadBuckets(client, cache.current), [client]);
  const revokeRequest = useCallback((publicRef: string) => client.revokeUploadRequest(publicRef), [client]);
  const product = texts.common.brand;
  const select = useCallback(
    (entries: BucketEntry[], query: string, filter: LinkFilter) => filterBuckets(entries, query, filter, product),
    [product],
  );
  const view = useLinkManagement({ load, revoke: revokeRequest, select, onBrowse, revision });
  const { list, asking } = view;
  const [showing, setShowing] = useState<BucketEntry | null>(null);

  return (
    <div className="management-view buckets-view">
      <ManagementHeading
        title={texts.buckets.global}
        purpose={texts.buckets.intro}
        note={texts.management.bucketNotice}
        query={view.query}
        onQuery={view.setQuery}
        filter={view.filter}
        onFilter={view.setFilter}
        buckets
        onRefresh={() => void list.refresh()}
        loading={list.loading}
        headingRef={view.heading}
      />
      <ManagementTable
        title={texts.buckets.global}
        columns={[
          texts.files.folders,
          texts.management.created,
          texts.buckets.expires,
          texts.buckets.completed,
          texts.buckets.size,
          texts.management.actions,
        ]}
        entries={view.shown}
        loading={list.loading}
        busy={list.mutating}
        onOpen={setShowing}
        onRevoke={view.askRevoke}
        emptyText={view.filtered ? texts.management.noMatches : texts.management.emptyBuckets}
        emptyAction={view.filtered ? texts.management.resetFilters : texts.management.chooseFolder}
        onEmptyAction={view.emptyAction}
        error={list.error}
        onRetry={() => void list.refresh()}
        focusRequest={view.focusRequest}
        renderRow={(entry) => {
          // Each folder name made safe, so that a name cannot fake the path.
          const segments = entry.path === null ? null : [product, ...entry.path.map(safeName)];
          return (
            <>
              <td>
                <Icon name="bucket" />
                {segments ? (
                  <span className="bucket-path" title={segments.join(" › ")}>
                    {segments.join(" › ")}
                  </span>
                ) : (
                  <span className="bucket-path">
                    <SafeName name={entry.title} />
                  </span>
                )}
                <span className="bucket-title">
                  <SafeName name={entry.title} />
                </span>
                <span className="link-state">{texts.buckets.state[entry.state]}</span>
              </td>
              <td>
                <RelativeTime value={entry.createdAt} />
              </td>
              <td>
                <RelativeTime value={entry.expiresAt} relative />
              </td>
              <td>{formatNumber(entry.completedFiles)}</td>
              <td>{formatBytes(entry.completedBytes)}</td>
              <td>
                <button type="button" className="button quiet" onClick={() => setShowing(entry)}>
                  {texts.management.showFiles}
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
          );
        }}
      />
      {asking ? (
        <RevokeConfirm
          title={texts.sharing.revoke}
          message={texts.buckets.revokeWarning(isolatedSafeName(asking.title))}
          busy={list.mutating}
          error={list.revokeError}
          onConfirm={() => void view.confirmRevoke()}
          onClose={view.closeRevoke}
        />
      ) : null}
      {showing ? (
        <DialogShell title={texts.management.showFiles} onClose={() => setShowing(null)} sheet>
          <h3>
            <SafeName name={showing.title} />
          </h3>
          <BucketReceipts client={client} publicRef={showing.publicRef} />
          <div className="dialog-actions">
            <button type="button" className="button" onClick={() => setShowing(null)}>
              {catalogue().common.close}
            </button>
          </div>
        </DialogShell>
      ) : null}
    </div>
  );
}
