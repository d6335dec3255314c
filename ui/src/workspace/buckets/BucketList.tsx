// The upload requests of one folder (or all), with their limits, received
// files and an inline revoke.
// Touches: DOM (the window's focus event); network (through the client).
import { useCallback, useState } from "react";
import type { ApiClient } from "../../api/client";
import type { UploadRequest } from "../../api/responseSchemas";
import { formatBytes, formatDate, formatNumber, formatTime, useCatalogue } from "../../i18n";
import { FormError, isolatedSafeName, SafeName } from "../../kit";
import { InlineRevoke } from "../management/InlineRevoke";
import { useRevocableList } from "../management/useRevocableList";
import { BucketReceipts, type ReceiptsClient } from "./BucketReceipts";
import "../sharing/sharing.css";

export type BucketListClient = Pick<ApiClient, "listUploadRequests" | "revokeUploadRequest"> & ReceiptsClient;

export interface BucketListProps {
  client: BucketListClient;
  folderId?: string | null;
  revision?: unknown;
}

export function BucketList({ client, folderId, revision }: BucketListProps) {
  const catalogue = useCatalogue();
  const texts = catalogue().buckets;
  const fetchPage = useCallback(async () => {
    const { requests: all } = await client.listUploadRequests();
    const entries = folderId === undefined ? all : all.filter((request) => request.folderId === folderId);
    return { entries, nextCursor: null };
  }, [client, folderId]);
  const revokeRequest = useCallback((publicRef: string) => client.revokeUploadRequest(publicRef), [client]);
  const list = useRevocableList<UploadRequest>(fetchPage, revokeRequest, revision);
  const [open, setOpen] = useState<Set<string>>(new Set());

  const toggle = (publicRef: string) =>
    setOpen((set) => {
      const next = new Set(set);
      if (!next.delete(publicRef)) next.add(publicRef);
      return next;
    });

  return (
    <section className="bucket-list">
      <h3>{texts.list}</h3>
      <button type="button" className="button quiet" onClick={() => void list.load(null)} disabled={list.loading}>
        {texts.refresh}
      </button>
      {list.loading && !list.loaded ? <p role="status">{texts.loading}</p> : null}
      <FormError error={list.error} />
      {list.loaded && list.entries.length === 0 && !list.error ? <p>{texts.empty}</p> : null}
      <ul>
        {list.entries.map((request) => (
          <li key={request.publicRef} data-link-id={request.publicRef}>
            <strong>
              <SafeName name={request.title} />
            </strong>
            <span className={`state-badge ${request.state}`}>{texts.state[request.state]}</span>
            <span>
              {texts.expires}: {formatDate(request.expiresAt)} {formatTime(request.expiresAt)}
            </span>
            <span>
              {texts.completed}: {formatNumber(request.completedFiles)} /{" "}
              {request.maxFiles === null ? texts.unlimited : formatNumber(request.maxFiles)}
            </span>
            <span>
              {texts.size}: {formatBytes(request.completedBytes)} /{" "}
              {request.maxBytes === null ? texts.unlimited : formatBytes(request.maxBytes)}
            </span>
            <button type="button" className="button quiet" onClick={() => toggle(request.publicRef)}>
              {open.has(request.publicRef) ? texts.hideReceipts : texts.receipts}
            </button>
            {request.state === "revoked" ? null : (
              <InlineRevoke
                asking={list.confirming === request.publicRef}
                busy={list.revoking}
                warning={texts.revokeWarning(isolatedSafeName(request.title))}
                revokeText={texts.revoke}
                confirmText={texts.confirmRevoke}
                onAsk={() => list.setConfirming(request.publicRef)}
                onConfirm={() => void list.revoke(request.publicRef)}
                onCancel={() => list.setConfirming(null)}
              />
            )}
            {open.has(request.publicRef) ? <BucketReceipts client={client} publicRef={request.publicRef} /> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}
