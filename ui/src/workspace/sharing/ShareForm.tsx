// The sheet that shares one file: the form for a new link, then the link
// itself, shown once, with its copy button and QR code; below either, the
// file's active links.
// Touches: DOM; bridge and network (through createShareLink and LinkResult).
import { useState, type FormEvent } from "react";
import type { Share } from "../../api/responseSchemas";
import { useCatalogue } from "../../i18n";
import { DialogShell, FormError, SafeName } from "../../kit";
import { createShareLink, type ShareClient } from "./createShareLink";
import { LinkResult } from "./LinkResult";
import { ShareList, type ShareListClient } from "./ShareList";

export interface ShareFormProps {
  client: ShareClient & ShareListClient;
  userId: string;
  file: { id: string; name: string };
  created?: Share | null;
  onClose: () => void;
}

export function ShareForm({ client, userId, file, created = null, onClose }: ShareFormProps) {
  const catalogue = useCatalogue();
  const texts = catalogue().sharing;
  const [hours, setHours] = useState("168");
  const [password, setPassword] = useState("");
  const [limit, setLimit] = useState("");
  const [send, setSend] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [made, setMade] = useState<Share | null>(null);
  const result = created ?? made;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (creating) return;
    setCreating(true);
    setError(null);
    try {
      const share = await createShareLink(
        client,
        userId,
        {
          fileId: file.id,
          mode: send ? "send" : "link",
          expiresInHours: Number(hours),
          ...(password === "" ? {} : { password }),
          ...(!send && limit !== "" ? { maxDownloads: Number(limit) } : {}),
        },
        file.name,
      );
      setPassword("");
      setMade(share);
    } catch (failure) {
      setError(failure);
    } finally {
      setCreating(false);
    }
  };

  return (
    <DialogShell title={texts.title} onClose={onClose} preventClose={creating} sheet icon="link">
      <p className="share-file-name">
        <SafeName name={file.name} />
      </p>
      <p>{texts.intro}</p>
      {result ? (
        <LinkResult
          url={result.url}
          sectionClass="share-result"
          urlLabel={texts.url}
          qrClass="share-qr"
          qrLabel={texts.qr}
          note={result.encrypted ? texts.encrypted : undefined}
        />
      ) : (
        <form className="share-form" onSubmit={(event) => void submit(event)}>
          <label>
            <span>{texts.expiry}</span>
            <input
              type="number"
              min={1}
              max={720}
              step={1}
              required
              value={hours}
              onChange={(event) => setHours(event.target.value)}
            />
          </label>
          <label>
            <span>{texts.password}</span>
            <input
              type="password"
              autoComplete="new-password"
              minLength={8}
              maxLength={128}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </label>
          <label>
            <span>{texts.limit}</span>
            <input
              type="number"
              min={1}
              max={1000}
              step={1}
              disabled={send}
              value={send ? "1" : limit}
              onChange={(event) => setLimit(event.target.value)}
            />
          </label>
          <label className="checkbox">
            <input type="checkbox" checked={send} onChange={(event) => setSend(event.target.checked)} />
            <span>{texts.send}</span>
          </label>
          <FormError error={error} />
          <button type="submit" className="button primary" disabled={creating}>
            {texts.create}
          </button>
        </form>
      )}
      <ShareList client={client} fileId={file.id} revision={result?.publicRef} />
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose} disabled={creating}>
          {catalogue().common.done}
        </button>
      </div>
    </DialogShell>
  );
}
