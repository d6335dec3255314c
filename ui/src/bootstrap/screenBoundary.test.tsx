import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { catalogue } from "../i18n";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { AppFrame } from "./AppFrame";

withFakeShell();

// A screen that fails while it is drawn, standing for any fault in one.
vi.mock("../workspace/signIn/SignInScreen", () => ({
  SignInScreen: () => {
    throw new TypeError("broken screen");
  },
}));

afterEach(() => vi.restoreAllMocks());

describe("a screen that cannot be drawn", () => {
  it("shows its error inside the window's frame instead of a blank window", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell().handle("session_load", () => null);
    for (const command of ["tray_set_labels", "tray_set_summary", "desktop_set_shortcut", "desktop_ready"]) {
      shell().handle(command, () => null);
    }
    shell().handle("desktop_set_tray", ({ enabled }) => ({ supported: true, enabled }));
    const { container } = render(<AppFrame />);
    expect((await screen.findByRole("alert")).textContent).toBe(catalogue().common.viewFailed);
    expect(container.childElementCount).toBeGreaterThan(0);
  });
});
