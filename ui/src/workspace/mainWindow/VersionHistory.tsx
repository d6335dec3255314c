// The sheet of every version of one file: download, restore as a new
// version and delete, one operation at a time, restore and delete asked
// inside the sheet first.
// Touches: DOM; the service through the client; the engine through the window's callbacks.
import { useEffect, useState } from "react";
import type { ApiClient } from "../../api";
import type { Version } from "../../api/responseSchemas";
import { formatBytes, useCatalogue } from "../../i18n";
import { DialogShell, SafeName } from "../../kit";
import { useVersionList } from "./useVersionList";
import { ConfirmButtons, dateTime, OperationNote, ShowMore, StopButton } from "./versionParts";

export type VersionClient = Pick<ApiClient, "listVersions" | "deleteVersion" | "withOptions">;

export interface VersionHistoryProps {
  client: VersionClient;
  file: { id: string; name: string };
  onDownload: (version: Version, signal: AbortSignal) => Promise<unknown>;
  onRestore: (version: Version, signal: AbortSignal) => Promise<unknown>;
  // The window reloads its listing and the user record.
  onChanged: () => unknown;
  onClose: () => void;
  onResetConflicts?: () => void;
  // The clock of the lock test; the system's by default.
  now?: () => number;
}

type Asking = { kind: "restore" | "delete"; version: Version } | null;

export function VersionHistory({ client, file, onDownload, onRestore, onChanged, onClose, onResetConflicts, now = Date.now }: VersionHistoryProps) {
  const texts = useCatalogue()();
  const list = useVersionList<Version>((cursor, signal) =>
    client.withOptions({ signal }).listVersions(file.id, cursor, true),
  );
  const [asking, setAsking] = useState<Asking>(null);
  const { load } = list;
  useEffect(() => load(), [load, file.id]);

  const idle = !list.busy && !list.loading;
  const currentPending = list.versions.some((version) => version.current && version.status === "pending");
  const lockedNow = (version: Version) => version.lockedUntil !== null && version.lockedUntil > now();

  const download = (version: Version) =>
    void list.operate((signal) => onDownload(version, signal).then(() => {}), texts.versions.downloaded);

  const confirm = async () => {
    if (asking === null) return;
    const { kind, version } = asking;
    let closeSheet = false;
    const completed =
      kind === "restore"
        ? await list.operate(async (signal) => {
            await onRestore(version, signal);
            await onChanged();
          }, texts.versions.restored)
        : await list.operate(async () => {
            const reply = await client.deleteVersion(file.id, version.id);
            await onChanged();
            closeSheet = reply.trashedFile;
          }, texts.versions.removed);
    if (closeSheet) return onClose();
    if (!completed) return;
    setAsking(null);
    load();
  };

  return (
    <DialogShell title={texts.versions.history} sheet preventClose={list.busy} onClose={onClose} className="version-history">
      <p className="version-file">
        <SafeName name={file.name} />
      </p>
      <p>{texts.versions.intro}</p>
      <button type="button" className="link" disabled={!idle} onClick={() => load()}>
        {texts.versions.refresh}
      </button>
      {list.loading && <p role="status">{texts.versions.loading}</p>}
      <OperationNote outcome={list.outcome} error={list.error} />
      {list.loaded && list.versions.length === 0 && <p>{texts.versions.empty}</p>}
      <ul className="version-list">
        {list.versions.map((version) => {
          const ready = version.status === "ready";
          const locked = lockedNow(version);
          const lockTitle = version.lockedUntil === null ? undefined : texts.versions.lock(dateTime(version.lockedUntil));
          return (
            <li key={version.id} className="version-row" data-version-id={version.id}>
              <strong>{texts.versions.version(version.number)}</strong>
              {version.current && <span className="badge">{texts.versions.current}</span>}
              <span className="version-state">
                {version.deletedAt !== null ? texts.versions.deleted : ready ? texts.versions.ready : texts.versions.pending}
              </span>
              <span className="subtle">
                {dateTime(version.createdAt)} · {formatBytes(version.size)}
              </span>
              <span className="subtle">
                {texts.versions.device}: {version.deviceName === null ? texts.versions.unknownDevice : <SafeName name={version.deviceName} />}
              </span>
              {version.note !== null && (
                <span className="subtle">
                  {texts.versions.note}: {version.note}
                </span>
              )}
              {lockTitle !== undefined && <span className="subtle">{lockTitle}</span>}
              {version.purgeAt !== null && <span className="subtle">{texts.versions.purge(dateTime(version.purgeAt))}</span>}
              <div className="version-actions">
                <button type="button" className="button" disabled={!idle || !ready} onClick={() => download(version)}>
                  {texts.versions.download}
                </button>
                <button
                  type="button"
                  className="button"
                  disabled={!idle || currentPending || !ready || version.current}
                  onClick={() => setAsking({ kind: "restore", version })}
                >
                  {texts.versions.restore}
                </button>
                {version.deletedAt === null && (
                  <button
                    type="button"
                    className="button danger"
                    disabled={!idle || currentPending || !ready || locked}
                    title={locked ? lockTitle : undefined}
                    onClick={() => setAsking({ kind: "delete", version })}
                  >
                    {texts.versions.remove}
                  </button>
                )}
              </div>
              {asking?.version.id === version.id && (
                <div className="version-confirm" role="group" aria-label={texts.versions.version(version.number)}>
                  <strong>{texts.versions.version(version.number)}</strong>
                  {asking.kind === "restore" ? (
                    <>
                      <p>{texts.versions.restoreWarning}</p>
                      <p>{texts.versions.linksWarning}</p>
                    </>
                  ) : (
                    <p>{texts.versions.deleteWarning}</p>
                  )}
                  <ConfirmButtons
                    busy={list.busy}
                    blocked={currentPending}
                    onConfirm={() => void confirm()}
                    onCancel={() => setAsking(null)}
                  />
                </div>
              )}
            </li>
          );
        })}
      </ul>
      <ShowMore list={list} />
      <footer className="dialog-actions">
        <StopButton list={list} />
        {onResetConflicts && (
          <button type="button" className="link" onClick={onResetConflicts}>
            {texts.versions.resetConflicts}
          </button>
        )}
        <button type="button" className="button primary" disabled={list.busy} onClick={onClose}>
          {texts.common.done}
        </button>
      </footer>
    </DialogShell>
  );
}
