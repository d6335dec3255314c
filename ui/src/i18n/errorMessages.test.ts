import { afterEach, describe, expect, it } from "vitest";
import { ApiError, ConfirmationCancelled, MessageError } from "../api/errors";
import { archiveLockedError, checkMfaCode, errorMessage, mfaError, type MfaPurpose } from "./errorMessages";
import { setLanguagePreference } from "./language";

const unknownText = "Something went wrong. Try again.";
const lockEnd = new Date(2025, 2, 5, 12, 0);

afterEach(() => {
  setLanguagePreference("en");
  localStorage.clear();
});

describe("errorMessage", () => {
  it.each<[string, unknown, string]>([
    ["a code's own text", new ApiError(0, "network"), "No connection to the server."],
    ["a bare code", "file_io", "Could not read or write the file."],
    ["a storage status", new ApiError(503, "http_503"), "File storage returned an error (HTTP 503). Try again."],
    [
      "a storage status with its storage code",
      new ApiError(403, "http_403_request_time_too_skewed"),
      "File storage returned an error (HTTP 403). Try again.",
    ],
    ["four digits after http_", new ApiError(503, "http_5030"), unknownText],
    ["an upper-case storage code", new ApiError(503, "HTTP_503"), unknownText],
    ["an empty storage code", "http_503_", unknownText],
    ["a code without a text", new ApiError(413, "response_too_large"), unknownText],
    ["a key every object inherits", new ApiError(400, "constructor"), unknownText],
    ["another inherited key", "__proto__", unknownText],
    ["a cancelled confirmation", new ConfirmationCancelled(), "Confirmation cancelled."],
    ["an error of another kind", new TypeError("network"), unknownText],
    ["nothing", undefined, unknownText],
    ["a number", 503, unknownText],
    [
      "an aggregate, each by the same rules",
      new AggregateError([new ApiError(0, "network"), new ApiError(0, "file_io")]),
      "No connection to the server. Could not read or write the file.",
    ],
    [
      "a nested aggregate with a localized error",
      new AggregateError([new MessageError(() => "First."), new AggregateError(["http_500", {}])]),
      `First. File storage returned an error (HTTP 500). Try again. ${unknownText}`,
    ],
    ["a localized error that fails to build its text", new MessageError(() => JSON.parse("{")), unknownText],
  ])("gives %s", (_, error, text) => {
    expect(errorMessage(error)).toBe(text);
  });

  it.each<[string, Date | number | null | undefined, string]>([
    ["with a date", lockEnd, "This file is in Archive and cannot be deleted before Mar 5, 2025."],
    ["with a time in milliseconds", lockEnd.getTime(), "This file is in Archive and cannot be deleted before Mar 5, 2025."],
    ["without a date", undefined, "This file is in Archive and cannot be deleted yet."],
    ["with an invalid date", new Date(Number.NaN), "This file is in Archive and cannot be deleted yet."],
  ])("names the end of an Archive lock %s when it has one", (_, lockedUntil, text) => {
    expect(errorMessage(new ApiError(409, "archive_locked"), lockedUntil)).toBe(text);
  });

  it("uses the lock date only for archive_locked", () => {
    expect(errorMessage(new ApiError(404, "not_found"), lockEnd)).toBe("Item not found. Refresh the file list.");
  });

  it("reads the language active when shown, not when the error was made", () => {
    const message = mfaError(new ApiError(400, "invalid_code"));
    const locked = archiveLockedError(new ApiError(409, "archive_locked"), lockEnd);
    expect([errorMessage(message), errorMessage(locked)]).toEqual([
      "Incorrect code.",
      "This file is in Archive and cannot be deleted before Mar 5, 2025.",
    ]);

    setLanguagePreference("pl");
    expect([errorMessage(message), errorMessage(locked), errorMessage("http_503")]).toEqual([
      "Nieprawidłowy kod.",
      "Plik jest w Archiwum i nie można go usunąć przed 5 mar 2025.",
      "Magazyn plików zwrócił błąd (HTTP 503). Spróbuj ponownie.",
    ]);
  });
});

describe("archiveLockedError", () => {
  it("passes on everything but a dated Archive lock", () => {
    const undated = new ApiError(409, "archive_locked");
    const other = new ApiError(404, "not_found");
    expect(archiveLockedError(undated)).toBe(undated);
    expect(archiveLockedError(other, lockEnd)).toBe(other);
    expect(archiveLockedError("archive_locked", lockEnd)).toBe("archive_locked");
    expect(archiveLockedError(undated, lockEnd)).toBeInstanceOf(MessageError);
  });
});

describe("mfaError", () => {
  it.each<[string, MfaPurpose | undefined, string]>([
    ["invalid_code", undefined, "Incorrect code."],
    ["code_expired", "sign-in", "This code has expired. Send a new one."],
    ["too_many_attempts", "sign-in", "Too many attempts. Sign in again."],
    ["too_many_attempts", "confirmation", "Too many attempts. Try again in a few minutes."],
    ["too_many_attempts", undefined, "Too many attempts. Try again in a few minutes."],
    ["too_many_requests", "sign-in", "Too many attempts. Try again in a few minutes."],
    ["email_failed", undefined, "Could not send the email. Try again."],
  ])("turns %s (%s) into a one-time-code text", (code, purpose, text) => {
    const mapped = mfaError(new ApiError(400, code), purpose);
    expect(mapped).toBeInstanceOf(MessageError);
    expect(errorMessage(mapped)).toBe(text);
  });

  it("returns every other error unchanged", () => {
    const others = [new ApiError(401, "unauthorized"), new Error("invalid_code"), "invalid_code"];
    for (const error of others) expect(mfaError(error, "sign-in")).toBe(error);
  });
});

describe("checkMfaCode", () => {
  const enterDigits = "Enter the 6 digits from your email.";
  const incorrect = "Incorrect code.";

  it.each<[string, string, string | null]>([
    ["", "email", enterDigits],
    ["123456", "email", null],
    ["12345", "email", incorrect],
    ["123456", "totp", null],
    ["", "totp", incorrect],
    ["１２３４５６", "totp", incorrect],
    ["abcdefgh", "totp", incorrect],
    ["abcdefgh", "backup", null],
    ["ABCDEFGH", "backup", incorrect],
    ["abcdefgi", "backup", incorrect],
    ["123456", "backup", incorrect],
    ["abcdefgh", "mfa", null],
    ["123456", "mfa", null],
    [" 123456", "mfa", incorrect],
    ["23456789", "anything", incorrect],
  ])("%j as a %s code gives %j", (code, method, text) => {
    const result = checkMfaCode(code, method);
    expect(result === null ? null : errorMessage(result)).toBe(text);
  });
});
