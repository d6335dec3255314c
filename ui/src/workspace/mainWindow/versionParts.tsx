// Pieces both version lists show: times, the result or error line, the
// inline confirmation's buttons, "Show more versions" and "Stop operation".
// Touches: pure rendering (texts from the active catalogue).
import { errorMessage, formatDate, formatTime, useCatalogue } from "../../i18n";
import type { OperationOutcome, VersionList } from "./useVersionList";

export const dateTime = (time: number) => `${formatDate(time)} ${formatTime(time)}`;

export function OperationNote({ outcome, error }: { outcome: OperationOutcome | null; error: unknown }) {
  const texts = useCatalogue()();
  if (error !== null) return <p className="form-error" role="alert">{errorMessage(error)}</p>;
  if (outcome === null) return null;
  if (outcome.kind === "error") return <p className="form-error" role="alert">{errorMessage(outcome.error)}</p>;
  return <p role="status">{outcome.kind === "stopped" ? texts.versions.cancelled : outcome.text}</p>;
}

export function ConfirmButtons({ busy, blocked = false, onConfirm, onCancel }: { busy: boolean; blocked?: boolean; onConfirm: () => void; onCancel: () => void }) {
  const texts = useCatalogue()();
  return (
    <>
      <button type="button" className="button danger" disabled={blocked || busy} onClick={onConfirm}>
        {texts.versions.confirm}
      </button>
      <button type="button" className="button" disabled={busy} onClick={onCancel}>
        {texts.common.cancel}
      </button>
    </>
  );
}

export function ShowMore({ list }: { list: VersionList<unknown> }) {
  const texts = useCatalogue()();
  if (list.nextCursor === null) return null;
  return (
    <button type="button" className="button" disabled={list.busy || list.loading} onClick={() => list.load(list.nextCursor)}>
      {texts.versions.more}
    </button>
  );
}

export function StopButton({ list }: { list: VersionList<unknown> }) {
  const texts = useCatalogue()();
  if (!list.busy) return null;
  return (
    <button type="button" className="button" onClick={list.stop}>
      {texts.versions.stop}
    </button>
  );
}
