// The upload requests of one folder (or all), with their limits, received
// files and an inline revoke.
// Touches: DOM (the window's focus event); network (through the client).
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiClient } from "../../api/client";
import type { UploadRequest } from "../../api/responseSchemas";
import { errorMessage, formatBytes, formatDate, formatNumber, formatTime, useCatalogue } from "../../i18n";
import { isolatedSafeName } from "../../kit";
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
  const [requests, setRequests] = useState<UploadRequest[]>([]);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [revoking, setRevoking] = useState(false);
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    try {
      const { requests: all } = await client.listUploadRequests();
      if (generation.current !== mine) return;
      setRequests(folderId === undefined ? all : all.filter((request) => request.folderId === folderId));
      setLoaded(true);
    } catch (failure) {
      if (generation.current === mine) setError(failure);
    } finally {
      if (generation.current === mine) setLoading(false);
    }
  }, [client, folderId]);

  useEffect(() => {
    void load();
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => {
      generation.current += 1;
      window.removeEventListener("focus", onFocus);
    };
  }, [load, revision]);

  const revoke = async (publicRef: string) => {
    setRevoking(true);
    setError(null);
    try {
      await client.revokeUploadRequest(publicRef);
      setConfirming(null);
      await load();
    } catch (failure) {
      setError(failure);
    } finally {
      setRevoking(false);
    }
  };

  const toggle = (publicRef: string) =>
    setOpen((set) => {
      const next = new Set(set);
      if (!next.delete(publicRef)) next.add(publicRef);
      return next;
    });

  return (
    <section className="bucket-list">
      <h3>{texts.list}</h3>
      <button type="button" className="button quiet" onClick={() => void load()} disabled={loading}>
        {texts.refresh}
      </button>
      {loading && !loaded ? <p role="status">{texts.loading}</p> : null}
      {error ? (
        <p className="form-error" role="alert">
          {errorMessage(error)}
        </p>
      ) : null}
      {loaded && requests.length === 0 && !error ? <p>{texts.empty}</p> : null}
      <ul>
        {requests.map((request) => (
          <li key={request.publicRef} data-link-id={request.publicRef}>
            <strong>{request.title}</strong>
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
            {request.state === "revoked" ? null : confirming === request.publicRef ? (
              <span className="inline-confirm">
                <span>{texts.revokeWarning(isolatedSafeName(request.title))}</span>
                <button
                  type="button"
                  className="button danger"
                  disabled={revoking}
                  onClick={() => void revoke(request.publicRef)}
                >
                  {texts.confirmRevoke}
                </button>
                <button type="button" className="button quiet" disabled={revoking} onClick={() => setConfirming(null)}>
                  {catalogue().common.cancel}
                </button>
              </span>
            ) : (
              <button type="button" className="button quiet" onClick={() => setConfirming(request.publicRef)}>
                {texts.revoke}
              </button>
            )}
            {open.has(request.publicRef) ? <BucketReceipts client={client} publicRef={request.publicRef} /> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}
