import { describe, expect, it } from "vitest";
import { ApiError, ConfirmationCancelled, MessageError } from "./errors";

describe("error values", () => {
  it("carry their code, status and Retry-After", () => {
    const error = new ApiError(429, "too_many_requests", "30");
    expect(error).toBeInstanceOf(Error);
    expect([error.name, error.message, error.status, error.code, error.retryAfter]).toEqual([
      "ApiError",
      "too_many_requests",
      429,
      "too_many_requests",
      "30",
    ]);
    expect(new ApiError(0, "network").retryAfter).toBeNull();
    expect([new MessageError(() => "x").name, new MessageError(() => "x").message]).toEqual([
      "MessageError",
      "localized_error",
    ]);
    expect([new ConfirmationCancelled().name, new ConfirmationCancelled().message]).toEqual([
      "ConfirmationCancelled",
      "confirmation_cancelled",
    ]);
  });
});
