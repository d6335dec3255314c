// The active share links of one file (or of every file): loaded page by
// page, on mount, on window focus and when the revision changes; each can be
// revoked after an inline confirmation.
// Touches: DOM (the window's focus event); network (through the client).
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiClient } from "../../api/client";
import type { Shares } from "../../api/responseSchemas";
import { errorMessage, formatDate, formatNumber, formatTime, useCatalogue } from "../../i18n";
import { isolatedSafeName } from "../../kit";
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
  const [entries, setEntries] = useState<ShareEntry[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [revoking, setRevoking] = useState(false);
  const generation = useRef(0);

  const load = useCallback(
    async (after: string | null) => {
      const mine = ++generation.current;
      setLoading(true);
      setError(null);
      try {
        const page = await client.listShares(fileId ?? null, after);
        if (generation.current !== mine) return;
        setEntries((list) => (after === null ? page.shares : [...list, ...page.shares]));
        setCursor(page.nextCursor);
        setLoaded(true);
      } catch (failure) {
        if (generation.current === mine) setError(failure);
      } finally {
        if (generation.current === mine) setLoading(false);
      }
    },
    [client, fileId],
  );

  useEffect(() => {
    void load(null);
    const onFocus = () => void load(null);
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
      await client.revokeShare(publicRef);
      setConfirming(null);
      await load(null);
    } catch (failure) {
      setError(failure);
    } finally {
      setRevoking(false);
    }
  };

  const visible = entries.filter(shown);
  return (
    <section className="share-list">
      <h3>{texts.active}</h3>
      <button type="button" className="button quiet" onClick={() => void load(null)} disabled={loading}>
        {texts.refresh}
      </button>
      {loading && !loaded ? <p role="status">{texts.loading}</p> : null}
      {error ? (
        <p className="form-error" role="alert">
          {errorMessage(error)}
        </p>
      ) : null}
      {loaded && visible.length === 0 && !error ? <p>{texts.empty}</p> : null}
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
            {confirming === entry.publicRef ? (
              <span className="inline-confirm">
                <span>{texts.revokeConfirm(isolatedSafeName(entry.fileName))}</span>
                <button
                  type="button"
                  className="button danger"
                  disabled={revoking}
                  onClick={() => void revoke(entry.publicRef)}
                >
                  {texts.confirmRevoke}
                </button>
                <button type="button" className="button quiet" disabled={revoking} onClick={() => setConfirming(null)}>
                  {catalogue().common.cancel}
                </button>
              </span>
            ) : (
              <button type="button" className="button quiet" onClick={() => setConfirming(entry.publicRef)}>
                {texts.revoke}
              </button>
            )}
          </li>
        ))}
      </ul>
      {cursor !== null ? (
        <button type="button" className="button quiet" disabled={loading} onClick={() => void load(cursor)}>
          {texts.more}
        </button>
      ) : null}
    </section>
  );
}
