import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { englishCatalogue, errorText, setLanguagePreference } from "../i18n";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { withModalDialogs } from "../workspace/sharing/testing/dialogs";
import { updateManager, type Update, type UpdateState } from "./updateManager";
import { UpdateNotice } from "./UpdateNotice";

withFakeShell();
withModalDialogs();

const texts = englishCatalogue.updates;

function offer(update: Partial<Update> & { version: string }, state?: Partial<UpdateState>) {
  const held: Update = {
    notes: "",
    close: vi.fn(async () => {}),
    downloadAndInstall: vi.fn(async () => {}),
    ...update,
  };
  updateManager.update = held;
  act(() =>
    updateManager.publish({ status: "available", version: held.version, notes: held.notes ?? "", ...state } as UpdateState),
  );
  return held;
}

beforeEach(() => setLanguagePreference("en"));
afterEach(() => {
  cleanup();
  updateManager.update = null;
  updateManager.publish({ status: "idle" });
  setLanguagePreference("en");
});

describe("UpdateNotice", () => {
  it.each<UpdateState>([{ status: "idle" }, { status: "checking" }])("shows nothing while $status", (state) => {
    updateManager.publish(state);
    const { container } = render(<UpdateNotice />);
    expect(container.innerHTML).toBe("");
  });

  it("offers a release with the first line of its notes as a card or a line", () => {
    offer({ version: "1.5.0", notes: "## Faster uploads\n- Fixed a crash" });
    const { rerender } = render(<UpdateNotice />);
    const notice = screen.getByRole("status");
    expect(notice.className).toBe("update-notice update-card");
    expect(notice.querySelector(".update-title")?.textContent).toBe("New version 1.5.0");
    const summary = notice.querySelector(".update-summary")!;
    expect(summary.textContent).toBe("Faster uploads");
    expect(summary.getAttribute("title")).toBe("## Faster uploads\n- Fixed a crash");
    rerender(<UpdateNotice compact />);
    expect(screen.getByRole("status").className).toBe("update-notice update-line");
  });

  it("shows the plain notes when the Polish text is blank, and no details without notes", () => {
    setLanguagePreference("pl");
    offer({ version: "1.5.0", notes: "Plain notes" }, { notesI18n: { pl: " ", en: "English notes" } } as Partial<UpdateState>);
    render(<UpdateNotice />);
    expect(document.querySelector(".update-summary")?.textContent).toBe("Plain notes");
    cleanup();
    setLanguagePreference("en");
    offer({ version: "1.5.0", notes: "  " });
    render(<UpdateNotice />);
    expect(document.querySelector(".update-summary")).toBeNull();
    expect(screen.queryByRole("button", { name: texts.details })).toBeNull();
  });

  it("opens the notes in a sheet whose Install closes it and installs", async () => {
    const held = offer({ version: "1.5.0", notes: "First\nSecond line" });
    render(<UpdateNotice />);
    fireEvent.click(screen.getByRole("button", { name: texts.details }));
    const sheet = screen.getByRole("dialog", { name: "New version 1.5.0" });
    expect(sheet.className).toBe("file-dialog update-sheet");
    expect(sheet.hasAttribute("open")).toBe(true);
    expect(sheet.querySelector(".update-sheet-notes")?.textContent).toBe("First\nSecond line");
    fireEvent.click(screen.getByRole("button", { name: texts.close }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: texts.details }));
    const escape = new Event("cancel", { cancelable: true });
    act(() => void screen.getByRole("dialog").dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: texts.details }));
    const buttons = screen.getByRole("dialog").querySelectorAll("button");
    await act(async () => fireEvent.click(buttons[1]!));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(held.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it("shows the download's progress, then Restart", async () => {
    let progress!: (event: { event: string; data?: { contentLength?: number; chunkLength?: number } }) => void;
    let finish!: () => void;
    offer({
      version: "1.5.0",
      downloadAndInstall: (onEvent) => {
        progress = onEvent;
        return new Promise<void>((resolve) => (finish = resolve));
      },
    });
    render(<UpdateNotice />);
    fireEvent.click(screen.getByRole("button", { name: texts.install }));
    await act(async () => {});
    act(() => {
      progress({ event: "Started", data: { contentLength: 200 } });
      progress({ event: "Progress", data: { chunkLength: 50 } });
    });
    expect(screen.getByText("Downloading... 25%")).toBeTruthy();
    const bar = screen.getByRole("progressbar", { name: texts.progressLabel }) as HTMLProgressElement;
    expect([bar.value, bar.max]).toEqual([25, 100]);
    await act(async () => finish());
    expect(screen.getByText(texts.ready)).toBeTruthy();
    expect(screen.getByRole("button", { name: texts.restart }).className).toBe("link-button");
  });

  it("asks before a restart that would cut running transfers, and stays when refused", async () => {
    shell().handle("plugin:dialog|message", () => false).handle("plugin:process|restart", () => null);
    act(() => updateManager.publish({ status: "ready" }));
    let running = true;
    render(<UpdateNotice transfersActive={() => running} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: texts.restart })));
    expect(shell().sent("plugin:dialog|message")).toEqual([
      expect.objectContaining({ message: texts.transferWarning, title: "Update", okLabel: "Restart", cancelLabel: "Stay" }),
    ]);
    expect(shell().sent("plugin:process|restart")).toEqual([]);
    expect(screen.getByText(texts.ready)).toBeTruthy();
    running = false;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: texts.restart })));
    expect(shell().sent("plugin:dialog|message")).toHaveLength(1);
    expect(shell().sent("plugin:process|restart")).toHaveLength(1);
  });

  it("shows a failed installation with Try again, and a failed restart without", async () => {
    const held = offer({ version: "1.5.0" });
    act(() => updateManager.publish({ status: "error", message: "update_install_failed", retry: "install" }));
    render(<UpdateNotice />);
    expect(screen.getByText(errorText("update_install_failed"))).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: englishCatalogue.common.retry })));
    expect(held.downloadAndInstall).toHaveBeenCalledTimes(1);
    act(() => updateManager.publish({ status: "error", message: "update_restart_failed" }));
    expect(screen.getByText(errorText("update_restart_failed"))).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
