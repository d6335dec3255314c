// The assistant's error value.
// Touches: pure logic.
import { ApiError } from "../api/errors";

// An ApiError with the time the caller may try again (milliseconds since the
// epoch; 0 when there is nothing to wait for).
export class AssistantError extends ApiError {
  readonly retryAt: number;

  constructor(code: string, retryAt = 0, status = 0) {
    super(status, code);
    this.retryAt = retryAt;
  }
}

// An action that stopped part-way: `details` is what had already been done
// (a tool-result value), `cause` the failure that stopped the rest.
export class AssistantPartialAction extends Error {
  override readonly name = "AssistantPartialAction";
  readonly details: unknown;
  override readonly cause: unknown;

  constructor(details: unknown, cause: unknown) {
    super("assistant_partial_action");
    this.details = details;
    this.cause = cause;
  }
}

// Whether a time-out is anywhere in a failure's chain of causes.
export function isTimeout(error: unknown): boolean {
  for (let current = error, depth = 0; current instanceof Error && depth < 16; depth++) {
    if (current instanceof AssistantError && current.code === "assistant_tool_timeout") return true;
    current = current.cause;
  }
  return false;
}
