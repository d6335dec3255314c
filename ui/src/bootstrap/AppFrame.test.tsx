import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { catalogue, errorMessage } from "../i18n";
import { AppFrame } from "./AppFrame";

const desktop = vi.hoisted(() => ({ error: "", clearError: vi.fn() }));
const updates = vi.hoisted(() => ({ stop: vi.fn(), start: vi.fn() }));

vi.mock("../desktop/integration", () => ({ useDesktopIntegration: () => desktop }));
vi.mock("../desktop/updateManager", () => ({ updateManager: { start: updates.start } }));
vi.mock("./Root", () => ({ Root: () => <p>screens</p> }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  desktop.error = "";
});

describe("AppFrame", () => {
  it("shows a desktop error above the screens until its close button clears it", () => {
    desktop.error = "desktop_failed";
    render(<AppFrame />);
    const banner = screen.getByRole("alert");
    expect(banner.className).toBe("offline-banner desktop-notice");
    expect(banner.textContent).toBe(errorMessage("desktop_failed"));
    expect(screen.getByText("screens")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: catalogue().files.closeNotice }));
    expect(desktop.clearError).toHaveBeenCalledTimes(1);
  });

  it("shows no banner without an error, and runs the update check for its whole life", () => {
    updates.start.mockReturnValue(updates.stop);
    const { unmount } = render(<AppFrame />);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(updates.start).toHaveBeenCalledExactlyOnceWith(false);
    expect(updates.stop).not.toHaveBeenCalled();
    unmount();
    expect(updates.stop).toHaveBeenCalledTimes(1);
  });
});
