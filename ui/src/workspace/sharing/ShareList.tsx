// The active share links of one file (or of every file): loaded page by
// page, on mount, on window focus and when the revision changes; each can be
// revoked after an inline confirmation.
// Touches: DOM (the window's focus event); network (through the client).
import { useCallback } from "react";
import type { ApiClient } from "../../api/client";
import type { Shares } from "../../api/responseSchemas";
import { formatDate, formatNumber, formatTime, useCatalogue } from "../../i18n";
import { FormError, isolatedSafeName } from "../../kit";
import { InlineRevoke } from "../management/InlineRevoke";
import { useRevocableList } from "../management/useRevocableList";
import "./sharing.css";

export type ShareEntry = Shares["shares"][number];
export type ShareListClient = Pick<ApiClient, "listShares" | "revokeShare">;

export interface ShareListProps {
  client: ShareListClient;
  fileId?: string;
  revision?: unknown;
}

const shown = (entry: ShareEntry) => entry.state === "active" || entry.state === "locked";

export function ShareList({ client, fileId, revision }: ShareListProps) {
  const catalogue = useCatalogue();
  const texts = catalogue().sharing;
  const fetchPage = useCallback(
    async (after: string | null) => {
      const page = await client.listShares(fileId ?? null, after);
      return { entries: page.shares, nextCursor: page.nextCursor };
    },
    [client, fileId],
  );
  const revokeShare = useCallback((publicRef: string) => client.revokeShare(publicRef), [client]);
  const list = useRevocableList(fetchPage, revokeShare, revision);

  const visible = list.entries.filter(shown);
  return (
    <section className="share-list">
      <h3>{texts.active}</h3>
      <button type="button" className="button quiet" onClick={() => void list.load(null)} disabled={list.loading}>
        {texts.refresh}
      </button>
      {list.loading && !list.loaded ? <p role="status">{texts.loading}</p> : null}
      <FormError error={list.error} />
      {list.loaded && visible.length === 0 && !list.error ? <p>{texts.empty}</p> : null}
      <ul>
        {visible.map((entry) => (
          <li key={entry.publicRef} data-link-id={entry.publicRef}>
            {fileId === undefined ? <strong>{entry.fileName}</strong> : null}
            <span>
              {texts.expires}: {formatDate(entry.expiresAt)} {formatTime(entry.expiresAt)}
            </span>
            <span>
              {texts.downloads}: {formatNumber(entry.downloadCount)} /{" "}
              {entry.maxDownloads === null ? texts.unlimited : formatNumber(entry.maxDownloads)}
            </span>
            <span>{entry.passwordProtected ? texts.passwordProtected : texts.noPassword}</span>
            <InlineRevoke
              asking={list.confirming === entry.publicRef}
              busy={list.revoking}
              warning={texts.revokeConfirm(isolatedSafeName(entry.fileName))}
              revokeText={texts.revoke}
              confirmText={texts.confirmRevoke}
              onAsk={() => list.setConfirming(entry.publicRef)}
              onConfirm={() => void list.revoke(entry.publicRef)}
              onCancel={() => list.setConfirming(null)}
            />
          </li>
        ))}
      </ul>
      {list.cursor !== null ? (
        <button
          type="button"
          className="button quiet"
          disabled={list.loading}
          onClick={() => void list.load(list.cursor)}
        >
          {texts.more}
        </button>
      ) : null}
    </section>
  );
}
