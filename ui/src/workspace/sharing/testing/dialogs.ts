// jsdom has no modal dialogs: showModal and close behave here as a browser's
// do, for tests that render sheets.
// Touches: the dialog element's prototype, for the calling test file.
import { beforeAll } from "vitest";

export function withModalDialogs(): void {
  beforeAll(() => {
    Object.defineProperty(HTMLDialogElement.prototype, "showModal", {
      configurable: true,
      value(this: HTMLDialogElement) {
        this.setAttribute("open", "");
      },
    });
    Object.defineProperty(HTMLDialogElement.prototype, "close", {
      configurable: true,
      value(this: HTMLDialogElement) {
        this.removeAttribute("open");
        this.dispatchEvent(new Event("close"));
      },
    });
  });
}
