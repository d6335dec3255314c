// The files others have uploaded through one request, page by page, with
// the names the senders typed themselves.
// Touches: DOM (the window's focus event); network (through the client).
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiClient } from "../../api/client";
import type { UploadRequestFiles } from "../../api/responseSchemas";
import { formatBytes, formatDate, formatTime, useCatalogue } from "../../i18n";
import { FormError, SafeName } from "../../kit";

export type ReceiptsClient = Pick<ApiClient, "listUploadRequestFiles">;
type Received = UploadRequestFiles["files"][number];

export function BucketReceipts({ client, publicRef }: { client: ReceiptsClient; publicRef: string }) {
  const catalogue = useCatalogue();
  const texts = catalogue().buckets;
  const [files, setFiles] = useState<Received[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const generation = useRef(0);

  const load = useCallback(
    async (after: string | null) => {
      const mine = ++generation.current;
      setLoading(true);
      setError(null);
      try {
        const page = await client.listUploadRequestFiles(publicRef, after);
        if (generation.current !== mine) return;
        setFiles((list) => (after === null ? page.files : [...list, ...page.files]));
        setCursor(page.nextCursor);
        setLoaded(true);
      } catch (failure) {
        if (generation.current === mine) setError(failure);
      } finally {
        if (generation.current === mine) setLoading(false);
      }
    },
    [client, publicRef],
  );

  useEffect(() => {
    void load(null);
    const onFocus = () => void load(null);
    window.addEventListener("focus", onFocus);
    return () => {
      generation.current += 1;
      window.removeEventListener("focus", onFocus);
    };
  }, [load]);

  return (
    <section className="bucket-receipts">
      <h4>{texts.receipts}</h4>
      <p className="subtle">{texts.senderNote}</p>
      {loading && !loaded ? <p role="status">{texts.receiptsLoading}</p> : null}
      <FormError error={error} />
      {loaded && files.length === 0 && !error ? <p>{texts.receiptsEmpty}</p> : null}
      <ul>
        {files.map((file) => (
          <li key={file.id}>
            <SafeName name={file.name} />
            <span>
              {texts.sender}: {file.uploaderName === null ? texts.anonymous : <SafeName name={file.uploaderName} />}
            </span>
            <span>
              {formatBytes(file.size)} · {texts.receivedAt} {formatDate(file.createdAt)} {formatTime(file.createdAt)}
            </span>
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
