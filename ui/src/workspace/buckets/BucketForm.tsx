// The sheet that creates an upload request for a folder, then shows its
// link once, with its copy button and QR code; below, the folder's requests.
// Touches: DOM; bridge and network (through createBucket and LinkResult).
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { CreatedUploadRequest, Folder } from "../../api/responseSchemas";
import { useCatalogue } from "../../i18n";
import { DialogShell, FormError, SafeName } from "../../kit";
import { LinkResult } from "../sharing/LinkResult";
import type { BucketListClient } from "./BucketList";
import { BucketList } from "./BucketList";
import { acceptsUploadRequests, createBucket, megabytesToBytes, type BucketClient } from "./createBucket";

export type BucketFolder = Pick<Folder, "id" | "name" | "encrypted" | "privacyLevel" | "effectivePrivacyLevel">;

export interface BucketFormProps {
  client: BucketClient & BucketListClient;
  userId: string;
  folder?: BucketFolder | null;
  created?: CreatedUploadRequest | null;
  onClose: () => void;
}

export function BucketForm({ client, userId, folder = null, created = null, onClose }: BucketFormProps) {
  const catalogue = useCatalogue();
  const texts = catalogue().buckets;
  const [title, setTitle] = useState(folder?.name ?? "");
  const [days, setDays] = useState("14");
  const [maxFiles, setMaxFiles] = useState("");
  const [maxMegabytes, setMaxMegabytes] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [made, setMade] = useState<CreatedUploadRequest | null>(null);
  // Fires when the form goes away: a creation still running is then not
  // shown, and its failure not reported.
  const lifetime = useRef<AbortController | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    lifetime.current = controller;
    return () => controller.abort();
  }, []);

  const result = created ?? made;
  const accepting = folder !== null && acceptsUploadRequests(folder);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const signal = lifetime.current?.signal;
    if (creating || !folder || !signal || signal.aborted) return;
    setCreating(true);
    setError(null);
    try {
      const request = await createBucket(
        client,
        userId,
        {
          folderId: folder.id,
          title,
          expiresInDays: Number(days),
          ...(maxFiles === "" ? {} : { maxFiles: Number(maxFiles) }),
          ...(maxMegabytes === "" ? {} : { maxBytes: megabytesToBytes(maxMegabytes) }),
        },
        signal,
      );
      if (!signal.aborted) setMade(request);
    } catch (failure) {
      if (!signal.aborted) setError(failure);
    } finally {
      if (!signal.aborted) setCreating(false);
    }
  };

  return (
    <DialogShell title={texts.title} onClose={onClose} preventClose={creating} sheet icon="bucket">
      {folder ? (
        <p className="bucket-folder-name">
          <SafeName name={folder.name} />
        </p>
      ) : null}
      <p>{texts.intro}</p>
      {result ? (
        <LinkResult
          url={result.url}
          heading={result.title}
          sectionClass="bucket-result"
          urlLabel={texts.url}
          qrClass="bucket-qr"
          qrLabel={texts.qr}
        />
      ) : accepting ? (
        <form className="bucket-form" onSubmit={(event) => void submit(event)}>
          <label>
            <span>{texts.titleLabel}</span>
            <input required maxLength={100} value={title} onChange={(event) => setTitle(event.target.value)} />
          </label>
          <label>
            <span>{texts.expiry}</span>
            <input
              type="number"
              required
              min={1}
              max={90}
              step={1}
              value={days}
              onChange={(event) => setDays(event.target.value)}
            />
          </label>
          <label>
            <span>{texts.maxFiles}</span>
            <input
              type="number"
              min={1}
              max={1000}
              step={1}
              value={maxFiles}
              onChange={(event) => setMaxFiles(event.target.value)}
            />
          </label>
          <label>
            <span>{texts.maxBytes}</span>
            <input
              type="number"
              min={1}
              max={100000}
              step="any"
              value={maxMegabytes}
              onChange={(event) => setMaxMegabytes(event.target.value)}
            />
          </label>
          <FormError error={error} />
          <button type="submit" className="button primary" disabled={creating}>
            {texts.create}
          </button>
        </form>
      ) : (
        <p className="bucket-refused" role="alert">
          {texts.refusedPrivate}
        </p>
      )}
      {result || accepting ? (
        <>
          <BucketList client={client} folderId={folder?.id ?? result?.folderId ?? null} revision={result?.publicRef} />
          <div className="dialog-actions">
            <button type="button" className="button" onClick={onClose} disabled={creating}>
              {catalogue().common.done}
            </button>
          </div>
        </>
      ) : null}
    </DialogShell>
  );
}
