import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { englishCatalogue, setLanguagePreference } from "../../i18n";
import { ShortcutDialog, type ShortcutIntegration } from "./ShortcutDialog";

const texts = englishCatalogue.desktop;

function integration(overrides: Partial<ShortcutIntegration> = {}): ShortcutIntegration {
  return {
    preferences: { tray: true, shortcut: null },
    ready: true,
    supported: true,
    setTray: vi.fn(async () => {}),
    setShortcut: vi.fn(async () => {}),
    ...overrides,
  };
}

const recordButton = () => screen.getByRole("button", { name: /Record shortcut|Press a shortcut/ });

function startRecording() {
  fireEvent.click(recordButton());
  expect(recordButton().textContent).toBe(texts.recording);
}

beforeEach(() => {
  setLanguagePreference("en");
  // jsdom has no modal dialogs of its own.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
});

describe("ShortcutDialog", () => {
  it("shows the stored shortcut in the catalogue's words, or Off", () => {
    const { unmount } = render(
      <ShortcutDialog desktop={integration({ preferences: { tray: true, shortcut: "Control+Alt+Super+KeyK" } })} onClose={() => {}} />,
    );
    expect(screen.getByText("Ctrl+Alt+Super+K").tagName).toBe("STRONG");
    unmount();
    render(<ShortcutDialog desktop={integration()} onClose={() => {}} />);
    expect(screen.getByText(texts.disabled).tagName).toBe("STRONG");
  });

  it("records nothing for a modifier alone and keeps recording after an invalid combination", () => {
    const desktop = integration();
    render(<ShortcutDialog desktop={desktop} onClose={() => {}} />);
    startRecording();
    fireEvent.keyDown(recordButton(), { key: "Meta", code: "MetaLeft", metaKey: true });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.keyDown(recordButton(), { key: "c", code: "KeyC", metaKey: true });
    expect(screen.getByRole("alert").textContent).toBe(englishCatalogue.errors.desktop_shortcut_invalid);
    expect(recordButton().textContent).toBe(texts.recording);
    expect(desktop.setShortcut).not.toHaveBeenCalled();
  });

  it("stops on Escape without a call, and on a valid combination with one", async () => {
    const desktop = integration();
    render(<ShortcutDialog desktop={desktop} onClose={() => {}} />);
    startRecording();
    fireEvent.keyDown(recordButton(), { key: "Escape", code: "Escape" });
    expect(recordButton().textContent).toBe(texts.record);
    expect(desktop.setShortcut).not.toHaveBeenCalled();

    startRecording();
    await act(async () => {
      fireEvent.keyDown(recordButton(), { key: "k", code: "KeyK", ctrlKey: true, altKey: true });
    });
    expect(desktop.setShortcut).toHaveBeenCalledWith("Control+Alt+KeyK");
    expect(recordButton().textContent).toBe(texts.record);
  });

  it("leaves key presses alone while not recording, and losing the focus ends recording", () => {
    const desktop = integration();
    render(<ShortcutDialog desktop={desktop} onClose={() => {}} />);
    const event = new KeyboardEvent("keydown", { key: "k", code: "KeyK", altKey: true, bubbles: true, cancelable: true });
    recordButton().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    startRecording();
    fireEvent.blur(recordButton());
    expect(recordButton().textContent).toBe(texts.record);
  });

  it("disables the checkbox when the icon is unsupported or before ready, and the actions before ready", () => {
    const { unmount } = render(<ShortcutDialog desktop={integration({ supported: false })} onClose={() => {}} />);
    expect(screen.getByRole("checkbox")).toHaveProperty("disabled", true);
    expect(recordButton()).toHaveProperty("disabled", false);
    unmount();
    render(<ShortcutDialog desktop={integration({ ready: false })} onClose={() => {}} />);
    expect(screen.getByRole("checkbox")).toHaveProperty("disabled", true);
    expect(recordButton()).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: texts.disable })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: texts.suggestedShortcut })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: texts.done })).toHaveProperty("disabled", false);
  });

  it("is busy while an action runs and shows its rejection", async () => {
    let finish: (error?: unknown) => void = () => {};
    const desktop = integration({
      setShortcut: vi.fn(
        () =>
          new Promise<void>((resolve, reject) => {
            finish = (error) => (error ? reject(error) : resolve());
          }),
      ),
    });
    const onClose = vi.fn();
    render(<ShortcutDialog desktop={desktop} onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: texts.suggestedShortcut }));
    expect(desktop.setShortcut).toHaveBeenCalledWith("Control+Alt+Super+KeyK");
    expect(screen.getByRole("button", { name: texts.done })).toHaveProperty("disabled", true);
    await act(async () => finish("desktop_shortcut_refused"));
    expect(screen.getByRole("alert").textContent).toBe(englishCatalogue.errors.desktop_shortcut_refused);
    fireEvent.click(screen.getByRole("button", { name: texts.done }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
