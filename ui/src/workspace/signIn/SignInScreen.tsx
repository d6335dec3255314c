// The screen shown when no session exists: an e-mailed one-time code (and,
// for accounts with two-step verification, an authenticator or backup code)
// yields a session token, which is stored before the root gets it.
// Touches: pure React; the service through the client factory, the shell
// through the session helpers.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { ApiError, MessageError } from "../../api";
import { defaultClientFor, type ClientFor } from "../../bootstrap/clients";
import { UpdateNotice } from "../../desktop/UpdateNotice";
import { catalogue, checkMfaCode, errorMessage, mfaError, useCatalogue } from "../../i18n";
import { BrandMark } from "../../kit";
import { deviceName, saveSession } from "./native";
import "./signIn.css";

export type SignInStep =
  | { step: "email" }
  | { step: "mfa"; token: string }
  | { step: "save"; token: string; mfaVerified: boolean };

type Field = "email" | "invite" | "code";
type FieldError = { field: Field; error: unknown } | null;
type Busy = "start" | "verify" | null;

export interface SignInScreenProps {
  notice: { error: unknown } | null;
  onSession: (token: string) => void;
  clientFor?: ClientFor;
}

const pendingLogoutFailed = "Nie udało się unieważnić oczekującej sesji logowania.";
const inviteCodes = new Set(["invite_required", "invalid_invite"]);
const emailCodeLength = 6;

// Two-step codes are typed in any case, with spaces or hyphens between groups.
const normaliseMfaCode = (text: string) => text.toLowerCase().replace(/[\s-]/g, "");
const digitsOnly = (text: string) => text.replace(/[^0-9]/g, "").slice(0, emailCodeLength);

export function SignInScreen({ notice, onSession, clientFor = defaultClientFor }: SignInScreenProps) {
  const texts = useCatalogue()();
  const [step, setStep] = useState<SignInStep>({ step: "email" });
  const [email, setEmail] = useState("");
  const [invite, setInvite] = useState("");
  const [inviteShown, setInviteShown] = useState(false);
  const [challengeId, setChallengeId] = useState<string | null>(null);
  const [shownEmail, setShownEmail] = useState("");
  const [code, setCode] = useState("");
  const [error, setError] = useState<FieldError>(null);
  const [resent, setResent] = useState(false);
  const [busy, setBusyState] = useState<Busy>(null);
  const [saveFailed, setSaveFailed] = useState(false);
  const busyRef = useRef<Busy>(null);
  const emailField = useRef<HTMLInputElement>(null);
  const inviteField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  const setBusy = (next: Busy) => {
    busyRef.current = next;
    setBusyState(next);
  };
  const codeStep = challengeId !== null || step.step !== "email";
  const twoStep = step.step === "mfa" || (step.step === "save" && step.mfaVerified);

  useEffect(() => {
    if (codeStep) codeField.current?.focus();
    else if (inviteShown) inviteField.current?.focus();
    else emailField.current?.focus();
  }, [codeStep, inviteShown, step.step]);

  const focusCode = () => queueMicrotask(() => codeField.current?.focus());

  async function sendCode() {
    if (busyRef.current) return;
    setBusy("start");
    const hadChallenge = challengeId !== null;
    try {
      const input = inviteShown ? { email, inviteCode: invite.trim() } : { email };
      const challenge = await clientFor(null).start(input);
      setShownEmail(email.trim().toLowerCase());
      setCode("");
      setChallengeId(challenge.challengeId);
      setError(null);
      setResent(hadChallenge);
      focusCode();
    } catch (failure) {
      if (failure instanceof ApiError && inviteCodes.has(failure.code)) {
        setInviteShown(true);
        setChallengeId(null);
        setError({ field: "invite", error: failure });
      } else {
        setError({ field: hadChallenge ? "code" : "email", error: failure });
      }
    } finally {
      setBusy(null);
    }
  }

  async function logoutPending(token: string) {
    try {
      await clientFor(token).logout();
    } catch {
      console.warn(pendingLogoutFailed);
    }
  }

  function backToEmail(fieldError: FieldError) {
    setStep({ step: "email" });
    setChallengeId(null);
    setCode("");
    setResent(false);
    setSaveFailed(false);
    setError(fieldError);
  }

  async function store(token: string) {
    try {
      await saveSession(token);
    } catch (failure) {
      setSaveFailed(true);
      setError({ field: "code", error: failure });
      focusCode();
      return;
    }
    setSaveFailed(false);
    setError(null);
    onSession(token);
  }

  async function checkCode(typed: string) {
    if (busyRef.current || (step.step === "email" && challengeId === null)) return;
    const formError = step.step === "save" ? null : checkMfaCode(typed, step.step);
    if (formError) {
      setError({ field: "code", error: formError });
      focusCode();
      return;
    }
    setBusy("verify");
    try {
      let next: SignInStep = step;
      if (step.step === "email" && challengeId !== null) {
        const name = await deviceName();
        const result = await clientFor(null).verify({ challengeId, code: typed, deviceName: name });
        next = result.mfaRequired
          ? { step: "mfa", token: result.token }
          : { step: "save", token: result.token, mfaVerified: false };
      } else if (step.step === "mfa") {
        await clientFor(step.token).mfa(typed);
        next = { step: "save", token: step.token, mfaVerified: true };
      }
      setStep(next);
      setCode("");
      setError(null);
      if (next.step === "save") await store(next.token);
      else focusCode();
    } catch (failure) {
      if (step.step === "mfa" && failure instanceof ApiError && failure.code === "too_many_attempts") {
        await logoutPending(step.token);
        backToEmail({ field: "email", error: new MessageError(() => catalogue().mfa.signInAgain) });
      } else {
        setError({ field: "code", error: step.step === "mfa" ? mfaError(failure, "sign-in") : failure });
        focusCode();
      }
    } finally {
      setBusy(null);
    }
  }

  // Back from the two-step code, or from a session the system's secret
  // store keeps refusing: the verified session is logged out, not left live.
  async function goBack() {
    if (busyRef.current || step.step === "email") return;
    setBusy("verify");
    try {
      await logoutPending(step.token);
      backToEmail(null);
    } finally {
      setBusy(null);
    }
  }

  function changeEmail() {
    setChallengeId(null);
    setCode("");
    setError(null);
    setResent(false);
  }

  function onCodeInput(text: string) {
    if (step.step === "email") {
      const digits = digitsOnly(text);
      setCode(digits);
      if (digits.length === emailCodeLength) void checkCode(digits);
    } else {
      setCode(normaliseMfaCode(text).slice(0, 64));
    }
  }

  function submitEmail(event: FormEvent) {
    event.preventDefault();
    void sendCode();
  }

  function submitCode(event: FormEvent) {
    event.preventDefault();
    void checkCode(code);
  }

  const errorAt = (field: Field) =>
    error?.field === field ? (
      <p className="field-error" role="alert" id={`sign-in-${field}-error`}>
        {errorMessage(error.error)}
      </p>
    ) : null;
  const readOnlyCode = busy !== null || step.step === "save";

  return (
    <main className="sign-in">
      <div className="sign-in-drag" data-velun-drag-region="" />
      <section className="sign-in-card">
        <BrandMark />
        <h1>{twoStep ? texts.signIn.mfaTitle : texts.common.brand}</h1>
        <p className="sign-in-intro">
          {twoStep ? (
            texts.signIn.mfaIntro
          ) : shownEmail !== "" && challengeId !== null ? (
            <>
              {texts.signIn.sentTo} <strong>{shownEmail}</strong>.
            </>
          ) : (
            texts.signIn.intro
          )}
        </p>
        {notice && (
          <p className="sign-in-notice" role="alert">
            {errorMessage(notice.error)}
          </p>
        )}
        {codeStep ? (
          <form onSubmit={submitCode} noValidate>
            <label>
              {step.step === "email" ? texts.signIn.emailCode : texts.signIn.mfaCode}
              {step.step === "email" ? (
                <input
                  ref={codeField}
                  name="code"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  maxLength={emailCodeLength}
                  value={code}
                  readOnly={readOnlyCode}
                  onChange={(event) => onCodeInput(event.target.value)}
                />
              ) : (
                <input
                  ref={codeField}
                  name="code"
                  type="text"
                  autoComplete="one-time-code"
                  maxLength={64}
                  value={code}
                  readOnly={readOnlyCode}
                  onChange={(event) => onCodeInput(event.target.value)}
                />
              )}
            </label>
            {errorAt("code")}
            {resent && step.step === "email" && <p role="status">{texts.signIn.newCodeSent}</p>}
            <button className="button primary" type="submit" disabled={busy !== null}>
              {busy === "verify" ? texts.signIn.signingIn : saveFailed ? texts.signIn.retrySession : texts.signIn.signIn}
            </button>
            <div className="sign-in-links">
              {step.step === "email" && (
                <>
                  <button type="button" className="link-button" onClick={() => void sendCode()} disabled={busy !== null}>
                    {busy === "start" ? texts.signIn.sending : texts.signIn.sendNewCode}
                  </button>
                  <button type="button" className="link-button" onClick={changeEmail} disabled={busy !== null}>
                    {texts.signIn.changeEmail}
                  </button>
                </>
              )}
              {(step.step === "mfa" || (step.step === "save" && saveFailed)) && (
                <button type="button" className="link-button" onClick={() => void goBack()} disabled={busy !== null}>
                  {texts.common.back}
                </button>
              )}
            </div>
          </form>
        ) : (
          <form onSubmit={submitEmail}>
            <label>
              {texts.common.email}
              <input
                ref={emailField}
                name="email"
                type="email"
                required
                maxLength={254}
                autoComplete="email"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
            </label>
            {errorAt("email")}
            {inviteShown && (
              <>
                <label>
                  {texts.signIn.inviteCode}
                  <input
                    ref={inviteField}
                    name="invite"
                    required
                    maxLength={64}
                    placeholder={texts.signIn.inviteHint}
                    value={invite}
                    onChange={(event) => setInvite(event.target.value)}
                  />
                </label>
                {errorAt("invite")}
              </>
            )}
            <button className="button primary" type="submit" disabled={busy !== null}>
              {busy === "start" ? texts.signIn.sending : texts.common.next}
            </button>
          </form>
        )}
        <p className="sign-in-footer">{texts.signIn.footer}</p>
        <UpdateNotice compact />
      </section>
    </main>
  );
}
