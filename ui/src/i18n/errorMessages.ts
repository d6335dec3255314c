// The texts shown for the page's error values. A failure is known by its
// error code; the text is read from the active catalogue when it is shown,
// so a change of language is honoured at display time.
// Touches: pure logic (reads the language store through the catalogue).
import { ApiError, ConfirmationCancelled, MessageError } from "../api/errors";
import { catalogue, type Catalogue } from "./catalogue";
import { formatDate } from "./format";

// The end of an Archive lock: milliseconds since the epoch or a date.
export type LockDate = number | Date;

// "http_" + three digits, optionally "_" and a storage code: the form of the
// object store's failures.
const httpCode = /^http_(\d{3})(?:_[a-z0-9_]+)?$/;

// The text of an error code: its own entry of `errors` (never one inherited
// by every object, such as "constructor"), else the `unknown` entry.
export function errorText(code: string): string {
  const errors = catalogue().errors;
  return Object.hasOwn(errors, code) ? (errors as Record<string, string>)[code]! : errors.unknown;
}

function codeMessage(code: string): string {
  const http = httpCode.exec(code);
  if (http) return catalogue().errorDetails.http(http[1]!);
  return errorText(code);
}

// The formatted lock date, or null when no usable date was given.
function lockDateText(lockedUntil: LockDate | null | undefined): string | null {
  if (lockedUntil === null || lockedUntil === undefined) return null;
  const time = lockedUntil instanceof Date ? lockedUntil.getTime() : lockedUntil;
  if (!Number.isFinite(time)) return null;
  return formatDate(time);
}

function archiveLockedText(lockedUntil: LockDate | null | undefined): string | null {
  const date = lockDateText(lockedUntil);
  return date === null ? null : catalogue().errorDetails.archiveLocked(date);
}

function describe(error: unknown, lockedUntil: LockDate | null | undefined): string {
  if (error instanceof MessageError) return error.translate();
  if (error instanceof AggregateError && Array.isArray(error.errors)) {
    return error.errors.map((inner: unknown) => errorMessage(inner, lockedUntil)).join(" ");
  }
  if (error instanceof ApiError) {
    if (error.code === "archive_locked") {
      const locked = archiveLockedText(lockedUntil);
      if (locked !== null) return locked;
    }
    return codeMessage(error.code);
  }
  // A cancelled confirmation has a text of its own rather than "something went wrong".
  if (error instanceof ConfirmationCancelled) return errorText("confirmation_cancelled");
  if (typeof error === "string") return codeMessage(error);
  return errorText("unknown");
}

// The text to show for a failure, in the language active now. Never throws:
// whatever goes wrong while building the text gives the `unknown` text.
export function errorMessage(error: unknown, lockedUntil?: LockDate | null): string {
  try {
    return describe(error, lockedUntil);
  } catch {
    return catalogue().errors.unknown;
  }
}

// An "archive_locked" answer that carries the lock's end becomes a message
// naming the date; anything else is returned unchanged.
export function archiveLockedError<E>(error: E, lockedUntil?: LockDate | null): E | MessageError {
  if (!(error instanceof ApiError) || error.code !== "archive_locked") return error;
  if (lockDateText(lockedUntil) === null) return error;
  return new MessageError(() => archiveLockedText(lockedUntil) ?? errorText("archive_locked"));
}

export type MfaPurpose = "confirmation" | "sign-in";

type MfaText = keyof Catalogue["mfa"];

function mfaMessage(key: MfaText): MessageError {
  return new MessageError(() => catalogue().mfa[key]);
}

// The service's answers to a sign-in or step-up code, as the one-time-code
// texts; any other error is returned unchanged.
export function mfaError<E>(error: E, purpose: MfaPurpose = "confirmation"): E | MessageError {
  if (!(error instanceof ApiError)) return error;
  switch (error.code) {
    case "invalid_code":
      return mfaMessage("invalidCode");
    case "code_expired":
      return mfaMessage("expired");
    case "too_many_attempts":
      return mfaMessage(purpose === "sign-in" ? "signInAgain" : "tooManyAttempts");
    case "too_many_requests":
      return mfaMessage("tooManyAttempts");
    case "email_failed":
      return mfaMessage("emailFailed");
    default:
      return error;
  }
}

const sixDigits = /^[0-9]{6}$/;
const backupCode = /^[abcdefghjkmnpqrstvwxyz23456789]{8}$/;

// Checks a typed code against the form its method expects, as typed (no
// trimming, no case folding): "backup" takes a backup code, "mfa" a backup
// code or six digits, every other method six digits. Null when acceptable.
export function checkMfaCode(code: string, method: string): MessageError | null {
  if (method === "email" && code === "") return mfaMessage("enterEmailCode");
  const digits = sixDigits.test(code);
  const backup = backupCode.test(code);
  const accepted = method === "backup" ? backup : method === "mfa" ? digits || backup : digits;
  return accepted ? null : mfaMessage("invalidCode");
}
