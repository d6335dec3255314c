// The single versions lying in the trash, below the trash listing: each can
// be restored as a new version of its file after a confirmation.
// Touches: DOM; the service through the client; the engine through the window's callback.
import { useEffect, useState } from "react";
import type { ApiClient } from "../../api";
import type { TrashedVersions as TrashedVersionPage } from "../../api/responseSchemas";
import { formatBytes, useCatalogue } from "../../i18n";
import { SafeName } from "../../kit";
import { useVersionList } from "./useVersionList";
import { ConfirmButtons, dateTime, OperationNote, ShowMore, StopButton } from "./versionParts";

export type TrashedVersion = TrashedVersionPage["versions"][number];

export interface TrashedVersionsProps {
  client: Pick<ApiClient, "listTrashedVersions" | "withOptions">;
  // Any change (the trash's item count) loads the list again.
  revision: number;
  onRestore: (version: TrashedVersion, signal: AbortSignal) => Promise<unknown>;
  onChanged: () => unknown;
}

export function TrashedVersions({ client, revision, onRestore, onChanged }: TrashedVersionsProps) {
  const texts = useCatalogue()();
  const list = useVersionList<TrashedVersion>((cursor, signal) => client.withOptions({ signal }).listTrashedVersions(cursor));
  const [asking, setAsking] = useState<TrashedVersion | null>(null);
  const { load } = list;
  useEffect(() => load(), [load, revision]);

  const idle = !list.busy && !list.loading;
  const confirm = async () => {
    if (asking === null) return;
    const version = asking;
    const completed = await list.operate(async (signal) => {
      await onRestore(version, signal);
      await onChanged();
    }, texts.versions.restored);
    if (!completed) return;
    setAsking(null);
    load();
  };

  return (
    <section className="trashed-versions" aria-label={texts.versions.trashTitle}>
      <h2>{texts.versions.trashTitle}</h2>
      <p className="subtle">{texts.versions.trashNote}</p>
      {list.loading && <p role="status">{texts.versions.loading}</p>}
      <OperationNote outcome={list.outcome} error={list.error} />
      {list.loaded && !list.loading && list.versions.length === 0 && <p>{texts.versions.logicalTrashEmpty}</p>}
      <ul className="version-list">
        {list.versions.map((version) => (
          <li key={version.id} className="version-row" data-version-id={version.id}>
            <SafeName name={version.fileName} />
            <span>
              {texts.versions.version(version.number)} · {formatBytes(version.size)}
            </span>
            <span className="subtle">{texts.versions.purge(dateTime(version.purgeAt ?? version.deletedAt ?? version.createdAt))}</span>
            <button
              type="button"
              className="button"
              disabled={!idle || version.status !== "ready"}
              onClick={() => setAsking(version)}
            >
              {texts.versions.restore}
            </button>
            {asking?.id === version.id && (
              <div className="version-confirm" role="group" aria-label={version.fileName}>
                <strong>
                  <SafeName name={version.fileName} />
                </strong>
                <p>{texts.versions.restoreWarning}</p>
                <p>{texts.versions.linksWarning}</p>
                <p>{texts.versions.trashNote}</p>
                <ConfirmButtons busy={list.busy} onConfirm={() => void confirm()} onCancel={() => setAsking(null)} />
              </div>
            )}
          </li>
        ))}
      </ul>
      <ShowMore list={list} />
      <StopButton list={list} />
    </section>
  );
}
