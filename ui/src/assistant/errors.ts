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
