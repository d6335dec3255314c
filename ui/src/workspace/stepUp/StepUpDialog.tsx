// The dialog that confirms a protected action again: with an access key in
// the browser, an authenticator code, a backup code or an e-mailed code. The
// method is decided once, when the dialog opens.
// Touches: pure React and timers; the service through the raw client.
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { ApiClient } from "../../api";
import { checkMfaCode, errorMessage, mfaError, useCatalogue } from "../../i18n";
import { DialogShell } from "../../kit";
import { confirmWithPasskey } from "./passkey";

export type StepUpClient = Pick<
  ApiClient,
  | "security"
  | "me"
  | "stepUpEmail"
  | "stepUp"
  | "requestPasskeyConfirmation"
  | "completePasskeyConfirmation"
  | "passkeyConfirmationStatus"
>;

type Method = "totp" | "backup" | "email";

export interface StepUpDialogProps {
  client: StepUpClient;
  email?: string | null;
  onClose: (validUntil: number | null) => void;
}

export const resendAfterMs = 30_000;

const normaliseBackup = (text: string) => text.toLowerCase().replace(/[\s-]/g, "").slice(0, 64);
const sixDigits = (text: string) => text.replace(/[^0-9]/g, "").slice(0, 6);
const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

export function StepUpDialog({ client, email, onClose }: StepUpDialogProps) {
  const texts = useCatalogue()();
  const [method, setMethod] = useState<Method | null>(null);
  const [passkeys, setPasskeys] = useState(false);
  const [address, setAddress] = useState("");
  const [challengeId, setChallengeId] = useState<string | null>(null);
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [loadError, setLoadError] = useState<{ error: unknown } | null>(null);
  const [error, setError] = useState<{ error: unknown } | null>(null);
  const [code, setCode] = useState("");
  const [working, setWorkingState] = useState(false);
  const workingRef = useRef(false);
  const closed = useRef(false);
  const passkeyAbort = useRef<AbortController | null>(null);
  const field = useRef<HTMLInputElement>(null);

  const setWorking = (next: boolean) => {
    workingRef.current = next;
    setWorkingState(next);
  };
  const focusField = () => queueMicrotask(() => field.current?.focus());

  const finish = (validUntil: number | null) => {
    if (closed.current) return;
    closed.current = true;
    passkeyAbort.current?.abort();
    onClose(validUntil);
  };

  async function sendEmailCode() {
    const challenge = await client.stepUpEmail();
    setChallengeId(challenge.challengeId);
    setCode("");
    const at = Date.now();
    setNow(at);
    setResendAt(at + resendAfterMs);
  }

  useEffect(() => {
    let current = true;
    void (async () => {
      try {
        const status = await client.security();
        if (!current) return;
        if (status.passkeyCount > 0) {
          setPasskeys(true);
          setMethod("backup");
        } else if (status.totpEnabled) {
          setMethod("totp");
        } else {
          const to = email ?? (await client.me()).email;
          if (!current) return;
          setAddress(to);
          setMethod("email");
          await sendEmailCode();
        }
        if (current) focusField();
      } catch (failure) {
        if (current) setLoadError({ error: mfaError(failure) });
      }
    })();
    return () => {
      current = false;
      passkeyAbort.current?.abort();
    };
    // The method is decided once per dialog.
  }, []);

  const waitLeft = Math.max(0, Math.ceil((resendAt - now) / 1000));
  useEffect(() => {
    if (waitLeft === 0) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [waitLeft]);

  async function run(work: () => Promise<void>) {
    if (workingRef.current) return;
    setWorking(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (!isAbort(failure)) setError({ error: mfaError(failure) });
      focusField();
    } finally {
      setWorking(false);
    }
  }

  function usePasskey() {
    void run(async () => {
      const controller = new AbortController();
      passkeyAbort.current = controller;
      finish(await confirmWithPasskey(client, controller.signal));
    });
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    if (method === null || workingRef.current || (method === "email" && challengeId === null)) return;
    const refused = checkMfaCode(code, method);
    if (refused) {
      setError({ error: refused });
      focusField();
      return;
    }
    const typed = code;
    setCode("");
    void run(async () => {
      const input =
        method === "email" && challengeId !== null
          ? { method, challengeId, code: typed }
          : { method: method as "totp" | "backup", code: typed };
      finish((await client.stepUp(input)).validUntil);
    });
  }

  function switchMethod() {
    setMethod(method === "totp" ? "backup" : "totp");
    setCode("");
    setError(null);
    focusField();
  }

  const label =
    method === "backup"
      ? texts.security.backupCode
      : method === "email"
        ? texts.security.emailCode
        : texts.security.authenticatorCode;

  return (
    <DialogShell title={texts.security.confirmAction} onClose={() => finish(null)} className="step-up-dialog">
      {loadError ? (
        <>
          <p role="alert">{errorMessage(loadError.error)}</p>
          <button type="button" className="link-button" onClick={() => finish(null)}>
            {texts.security.closeRetry}
          </button>
        </>
      ) : method === null ? (
        <p role="status">{texts.security.loadingMethods}</p>
      ) : (
        <form onSubmit={submit} noValidate>
          {passkeys && (
            <>
              <button type="button" className="button primary" onClick={usePasskey} disabled={working}>
                {texts.security.useAccessKey}
              </button>
              <p>{texts.security.accessKeyBrowser}</p>
            </>
          )}
          {method === "email" && (
            <p>
              {texts.security.sentTo(address)}{" "}
              <button
                type="button"
                className="link-button"
                disabled={working || waitLeft > 0}
                onClick={() => void run(sendEmailCode)}
              >
                {texts.security.resend}
                {waitLeft > 0 ? texts.security.resendAfter(String(waitLeft)) : ""}
              </button>
            </p>
          )}
          <label>
            {label}
            {method === "backup" ? (
              <input
                ref={field}
                name="code"
                type="text"
                maxLength={64}
                autoComplete="one-time-code"
                value={code}
                onChange={(event) => setCode(normaliseBackup(event.target.value))}
              />
            ) : (
              <input
                ref={field}
                name="code"
                inputMode="numeric"
                maxLength={6}
                autoComplete="one-time-code"
                value={code}
                onChange={(event) => setCode(sixDigits(event.target.value))}
              />
            )}
          </label>
          {error && <p role="alert">{errorMessage(error.error)}</p>}
          {working && <p role="status">{texts.security.checkingCode}</p>}
          {!passkeys && method !== "email" && (
            <button type="button" className="link-button" onClick={switchMethod}>
              {method === "totp" ? texts.security.useBackup : texts.security.useAuthenticator}
            </button>
          )}
          <div className="dialog-actions">
            <button type="button" className="button" onClick={() => finish(null)}>
              {texts.common.cancel}
            </button>
            <button
              type="submit"
              className="button primary"
              disabled={working || (method === "email" && challengeId === null)}
            >
              {texts.common.confirm}
            </button>
          </div>
        </form>
      )}
    </DialogShell>
  );
}
