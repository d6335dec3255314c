// The page's error values. A failure is known by its error code; the texts
// shown for them are built by i18n/errorMessages at display time.
// Touches: pure logic.

// A failure of the service or of the page's way to it: `status` is the HTTP
// status (0 for a transport failure and for codes raised on the page) and the
// message is the code itself.
export class ApiError extends Error {
  override readonly name = "ApiError";
  readonly status: number;
  readonly code: string;
  readonly retryAfter: string | null;

  constructor(status: number, code: string, retryAfter: string | null = null) {
    super(code);
    this.status = status;
    this.code = code;
    this.retryAfter = retryAfter;
  }
}

// A failure whose text is built from the catalogue each time it is shown.
export class MessageError extends Error {
  override readonly name = "MessageError";
  readonly translate: () => string;

  constructor(translate: () => string) {
    super("localized_error");
    this.translate = translate;
  }
}

// The user refused or cancelled a confirmation.
export class ConfirmationCancelled extends Error {
  override readonly name = "ConfirmationCancelled";

  constructor() {
    super("confirmation_cancelled");
  }
}
