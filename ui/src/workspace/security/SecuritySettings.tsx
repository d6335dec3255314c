// The security sheet: two-step verification with an authenticator app
// (turning it on with a QR code and a first code, new backup codes, turning
// it off) and the account's devices and sessions.
// Touches: pure React; the service through the client, the shell through
// the QR, clipboard and dialog helpers.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { ConfirmationCancelled, type ApiClient, type Security } from "../../api";
import { confirmDialog } from "../../assistant/confirm/native";
import { checkMfaCode, errorMessage, formatNumber, mfaError, useCatalogue } from "../../i18n";
import { DialogShell } from "../../kit";
import { SessionsSettings } from "../sessions/SessionsSettings";
import type { SessionsClient } from "../sessions/revokeSession";
import { copyText, qrMatrix, type QrMatrix } from "../sharing/native";
import { QrCode } from "../sharing/QrCode";
import "./security.css";

export type SecurityClient = Pick<
  ApiClient,
  "security" | "setupTotp" | "confirmTotp" | "regenerateBackupCodes" | "disableTotp"
> &
  SessionsClient;

export type SheetState =
  | { state: "loading" }
  | { state: "status"; status: Security }
  | { state: "setup"; secret: string; otpauthUri: string; matrix: QrMatrix | null }
  | { state: "backup"; codes: string[]; saved: boolean };

export interface SecuritySettingsProps {
  client: SecurityClient;
  userId: string;
  onClose: () => void;
  onValidity: (validUntil: number | null) => void;
}

// The key as the user types it into an authenticator: groups of four.
export function groupSecret(secret: string): string {
  return (secret.match(/.{1,4}/g) ?? []).join(" ");
}

const sixDigits = (text: string) => text.replace(/[^0-9]/g, "").slice(0, 6);

export function SecuritySettings({ client, userId, onClose, onValidity }: SecuritySettingsProps) {
  const texts = useCatalogue()();
  const [sheet, setSheet] = useState<SheetState>({ state: "loading" });
  const [error, setError] = useState<{ error: unknown } | null>(null);
  const [working, setWorkingState] = useState(false);
  const [sessionsBusy, setSessionsBusy] = useState(false);
  const [code, setCode] = useState("");
  const [copied, setCopied] = useState(false);
  const workingRef = useRef(false);
  const codeField = useRef<HTMLInputElement>(null);

  // One action at a time; a refused confirmation is silent.
  const run = useCallback(async (work: () => Promise<void>) => {
    if (workingRef.current) return;
    workingRef.current = true;
    setWorkingState(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (!(failure instanceof ConfirmationCancelled)) setError({ error: mfaError(failure) });
    } finally {
      workingRef.current = false;
      setWorkingState(false);
    }
  }, []);

  const loadStatus = useCallback(async () => {
    const status = await client.security();
    setSheet({ state: "status", status });
    onValidity(status.stepUpValidUntil);
  }, [client, onValidity]);

  useEffect(() => {
    void run(loadStatus);
  }, [run, loadStatus]);

  const setupShown = sheet.state === "setup";
  useEffect(() => {
    if (setupShown) codeField.current?.focus();
  }, [setupShown, working]);

  function turnOn() {
    void run(async () => {
      const setup = await client.setupTotp();
      setCode("");
      setSheet({ state: "setup", secret: setup.secret, otpauthUri: setup.otpauthUri, matrix: null });
      const matrix = await qrMatrix(setup.otpauthUri);
      setSheet((current) =>
        current.state === "setup" && current.otpauthUri === setup.otpauthUri ? { ...current, matrix } : current,
      );
    });
  }

  function confirmSetup(event: FormEvent) {
    event.preventDefault();
    const refused = checkMfaCode(code, "totp");
    if (refused) {
      setError({ error: refused });
      codeField.current?.focus();
      return;
    }
    const typed = code;
    setCode("");
    void run(async () => {
      const reply = await client.confirmTotp(typed);
      setSheet({ state: "backup", codes: reply.backupCodes, saved: false });
      onValidity(null);
    });
  }

  function newBackupCodes() {
    void run(async () => {
      const reply = await client.regenerateBackupCodes();
      setCopied(false);
      setSheet({ state: "backup", codes: reply.backupCodes, saved: false });
    });
  }

  function turnOff() {
    void run(async () => {
      const confirmed = await confirmDialog(texts.security.disableConfirm, {
        title: texts.security.title,
        okLabel: texts.security.disable,
        cancelLabel: texts.common.cancel,
      });
      if (!confirmed) return;
      await client.disableTotp();
      onValidity(null);
      await loadStatus();
    });
  }

  function copyCodes(codes: string[]) {
    void run(async () => {
      await copyText(codes.join("\n"));
      setCopied(true);
    });
  }

  const closeRefused =
    sessionsBusy ||
    (working && sheet.state !== "loading") ||
    (sheet.state === "backup" && !sheet.saved);

  function close() {
    if (closeRefused) return;
    onClose();
  }

  const errorLine = error && <p role="alert">{errorMessage(error.error)}</p>;

  return (
    <DialogShell title={texts.security.title} sheet onClose={close} preventClose={closeRefused} className="security-sheet">
      {sheet.state === "loading" && (
        <>
          {error ? (
            <>
              {errorLine}
              <button type="button" className="button" onClick={() => void run(loadStatus)}>
                {texts.common.retry}
              </button>
            </>
          ) : (
            <p role="status">{texts.security.loading}</p>
          )}
          <button type="button" className="button" onClick={close}>
            {texts.common.cancel}
          </button>
        </>
      )}
      {sheet.state === "status" && (
        <>
          <p>
            {texts.security.totpLabel}{" "}
            <strong>{sheet.status.totpEnabled ? texts.security.enabled : texts.security.disabled}</strong>
          </p>
          {sheet.status.totpEnabled && (
            <p>{texts.security.remainingCodes(formatNumber(sheet.status.backupCodesRemaining))}</p>
          )}
          {sheet.status.totpEnabled ? (
            <>
              <button type="button" className="button" disabled={working} onClick={newBackupCodes}>
                {texts.security.newBackupCodes}
              </button>
              <button type="button" className="button danger" disabled={working} onClick={turnOff}>
                {texts.security.disableTotp}
              </button>
            </>
          ) : (
            <button type="button" className="button primary" disabled={working} onClick={turnOn}>
              {texts.security.enableTotp}
            </button>
          )}
          {errorLine}
          <SessionsSettings client={client} userId={userId} disabled={working} onBusyChange={setSessionsBusy} />
          <button type="button" className="button" onClick={close} disabled={closeRefused}>
            {texts.common.done}
          </button>
        </>
      )}
      {sheet.state === "setup" && (
        <form onSubmit={confirmSetup} noValidate>
          <p>{texts.security.scan}</p>
          {sheet.matrix && <QrCode matrix={sheet.matrix} className="totp-qr" label={texts.security.qrLabel} />}
          <p>{texts.security.manualKey}</p>
          <code className="totp-secret">{groupSecret(sheet.secret)}</code>
          <label>
            {texts.security.authenticatorCode}
            <input
              ref={codeField}
              name="code"
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={6}
              value={code}
              onChange={(event) => setCode(sixDigits(event.target.value))}
            />
          </label>
          {errorLine}
          <div className="dialog-actions">
            <button type="button" className="button" disabled={working} onClick={() => void run(loadStatus)}>
              {texts.common.cancel}
            </button>
            <button type="submit" className="button primary" disabled={working}>
              {texts.common.confirm}
            </button>
          </div>
        </form>
      )}
      {sheet.state === "backup" && (
        <>
          <h3>{texts.security.backupCodes}</h3>
          <p>{texts.security.backupIntro}</p>
          <ul className="backup-codes">
            {sheet.codes.map((backup) => (
              <li key={backup}>
                <code>{backup}</code>
              </li>
            ))}
          </ul>
          <button type="button" className="button" disabled={working} onClick={() => copyCodes(sheet.codes)}>
            {copied ? texts.common.copied : texts.common.copy}
          </button>
          <label>
            <input
              type="checkbox"
              checked={sheet.saved}
              onChange={(event) => setSheet({ ...sheet, saved: event.target.checked })}
            />
            {texts.security.savedCodes}
          </label>
          {errorLine}
          <button type="button" className="button" onClick={close} disabled={closeRefused}>
            {texts.common.done}
          </button>
        </>
      )}
    </DialogShell>
  );
}
