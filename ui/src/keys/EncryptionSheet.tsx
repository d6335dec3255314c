// The key-setup sheet: a modal dialog that renders one key-setup flow step by
// step, with copy and print of the recovery key. It never closes itself: a
// completed setup and the user's cancel are reported to the owner.
// Touches: DOM (its dialog, a print block in the document body, the page's
// clipboard and print function).
import { useEffect, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { errorMessage } from "../i18n/errorMessages";
import { useCatalogue } from "../i18n/catalogue";
import { formatDate } from "../i18n/format";
import { copyThenClear } from "./copyThenClear";
import { DialogShell } from "../kit/DialogShell";
import type { KeySetupFlow } from "./keySetupFlow";
import "./encryptionSheet.css";

export interface EncryptionSheetProps {
  flow: KeySetupFlow;
  // true when the setup completed, false when the user cancelled.
  onClose: (completed: boolean) => void;
  // Shows an error outside the sheet (also after it has closed).
  onError: (error: unknown) => void;
}

// No failure of the sheet's own actions yet.
const none = null;

export function EncryptionSheet({ flow, onClose, onError }: EncryptionSheetProps) {
  const texts = useCatalogue();
  const snapshot = useSyncExternalStore(flow.subscribe, flow.getSnapshot);
  const [lastGroup, setLastGroup] = useState("");
  const [restoreText, setRestoreText] = useState("");
  const [sheetError, setSheetError] = useState<unknown>(none);
  const [copied, setCopied] = useState(false);
  const [openedAt] = useState(() => Date.now());
  const latest = useRef({ onClose, onError });
  latest.current = { onClose, onError };
  const closed = useRef(false);
  const cancelling = useRef(false);

  const { step, busy } = snapshot;

  useEffect(() => {
    if (step !== "complete" || closed.current) return;
    closed.current = true;
    latest.current.onClose(true);
  }, [step]);

  const cancel = async () => {
    if (flow.getSnapshot().busy || cancelling.current || closed.current) return;
    cancelling.current = true;
    setLastGroup("");
    setRestoreText("");
    try {
      await flow.dispose();
    } catch (error) {
      cancelling.current = false;
      setSheetError(error);
      return;
    }
    closed.current = true;
    latest.current.onClose(false);
  };

  const copy = async () => {
    try {
      await copyThenClear(snapshot.recoveryKey, navigator.clipboard, (code) => latest.current.onError(code));
      setCopied(true);
    } catch {
      setSheetError("copy_recovery_failed");
    }
  };

  const print = async () => {
    try {
      // The desktop shell replaces the page's print function by its own
      // print command, which returns a promise.
      await (window.print as () => unknown)();
    } catch {
      setSheetError("print_recovery_failed");
    }
  };

  const submitLastGroup = (event: FormEvent) => {
    event.preventDefault();
    const typed = lastGroup;
    setLastGroup("");
    void flow.finish(typed);
  };

  const submitRestore = (event: FormEvent) => {
    event.preventDefault();
    const typed = restoreText;
    setRestoreText("");
    void flow.restore(typed);
  };

  const encryption = texts().encryption;
  const common = texts().common;
  const shownError = snapshot.error !== "" ? snapshot.error : sheetError;

  return (
    <DialogShell
      title={step === "restore" ? encryption.missingKey : encryption.title}
      className="encryption-sheet"
      preventClose={busy}
      onClose={() => void cancel()}
    >
      {step === "loading" && <p role="status">{encryption.checking}</p>}

      {step === "intro" && (
        <>
          <p>{encryption.intro}</p>
          <div className="dialog-buttons">
            <button type="button" className="button primary" disabled={busy} onClick={() => void flow.create()}>
              {encryption.createKey}
            </button>
          </div>
        </>
      )}

      {step === "recovery" && (
        <>
          <p>{encryption.instruction}</p>
          <p className="recovery-key">{snapshot.recoveryKey}</p>
          <div className="dialog-buttons recovery-actions">
            <button type="button" className="button" onClick={() => void copy()}>
              {copied ? common.copied : common.copy}
            </button>
            <button type="button" className="button" onClick={() => void print()}>
              {encryption.print}
            </button>
          </div>
          {copied && <p role="status">{encryption.clipboardNotice}</p>}
          <label className="checkbox-label">
            <input type="checkbox" checked={snapshot.saved} onChange={(event) => flow.saved(event.currentTarget.checked)} />
            <span>{encryption.saved}</span>
          </label>
          <div className="dialog-buttons">
            <button
              type="button"
              className="button primary"
              disabled={!snapshot.saved}
              onClick={() => flow.proceedToConfirmation()}
            >
              {common.next}
            </button>
          </div>
          {createPortal(
            <div className="recovery-print">
              <p>{formatDate(openedAt)}</p>
              <pre>{snapshot.recoveryKey}</pre>
              <p>{encryption.instruction}</p>
            </div>,
            document.body,
          )}
        </>
      )}

      {step === "confirm" && (
        <form onSubmit={submitLastGroup}>
          <label className="dialog-field">
            <span>{encryption.lastGroup}</span>
            <input
              type="text"
              value={lastGroup}
              onChange={(event) => setLastGroup(event.currentTarget.value)}
              autoComplete="off"
              spellCheck={false}
              minLength={4}
              maxLength={4}
              required
            />
          </label>
          <div className="dialog-buttons">
            <button type="submit" className="button primary" disabled={busy || lastGroup.length !== 4}>
              {encryption.enable}
            </button>
          </div>
        </form>
      )}

      {step === "restore" && (
        <form onSubmit={submitRestore}>
          <p>{encryption.restoreIntro}</p>
          <label className="dialog-field">
            <span>{encryption.recoveryKey}</span>
            <textarea
              rows={4}
              value={restoreText}
              onChange={(event) => setRestoreText(event.currentTarget.value)}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              required
            />
          </label>
          <div className="dialog-buttons">
            <button type="submit" className="button primary" disabled={busy || restoreText.trim() === ""}>
              {encryption.restore}
            </button>
          </div>
        </form>
      )}

      {shownError !== none && shownError !== "" && (
        <p className="field-error" role="alert">
          {errorMessage(shownError)}
        </p>
      )}

      <div className="dialog-buttons">
        {step === "loading" && snapshot.error !== "" && (
          <button type="button" className="button" disabled={busy} onClick={() => void flow.start()}>
            {common.retry}
          </button>
        )}
        {step === "commit" && (
          <button type="button" className="button primary" disabled={busy} onClick={() => void flow.retryCommit()}>
            {common.retry}
          </button>
        )}
        <button type="button" className="button" disabled={busy} onClick={() => void cancel()}>
          {common.cancel}
        </button>
      </div>
    </DialogShell>
  );
}
