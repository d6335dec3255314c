import { describe, expect, it, vi } from "vitest";
import { englishCatalogue, polishCatalogue } from "../../i18n";
import cases from "./shortcutCases.json";
import { acceleratorFromEvent, applyShortcutOrNull, isValidAccelerator, shortcutDisplayText } from "./accelerator";

const press = (code: string, held: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  code,
  ...held,
});

describe("isValidAccelerator", () => {
  it("accepts and refuses the texts of the table the native reader shares", () => {
    for (const text of cases.accepted) expect(isValidAccelerator(text), text).toBe(true);
    for (const text of cases.refused) expect(isValidAccelerator(text), text).toBe(false);
  });
});

describe("acceleratorFromEvent", () => {
  it("orders the held modifiers and keeps the physical key code", () => {
    expect(acceleratorFromEvent(press("KeyK", { metaKey: true, ctrlKey: true, altKey: true }))).toBe(
      "Super+Control+Alt+KeyK",
    );
    expect(acceleratorFromEvent(press("F5", { altKey: true, shiftKey: true }))).toBe("Alt+Shift+F5");
  });

  it("gives null for what the grammar refuses", () => {
    expect(acceleratorFromEvent(press("KeyC", { metaKey: true }))).toBeNull();
    expect(acceleratorFromEvent(press("KeyV", { ctrlKey: true, shiftKey: true }))).toBeNull();
    expect(acceleratorFromEvent(press("KeyK", { shiftKey: true }))).toBeNull();
    expect(acceleratorFromEvent(press("Numpad1", { altKey: true }))).toBeNull();
  });
});

describe("shortcutDisplayText", () => {
  it("names every part in the catalogue's words", () => {
    const keys = englishCatalogue.desktop.keys;
    expect(shortcutDisplayText("Control+Alt+Super+KeyK", keys)).toBe("Ctrl+Alt+Super+K");
    expect(shortcutDisplayText("CommandOrControl+Shift+Digit5", keys)).toBe("Ctrl+Shift+5");
    expect(shortcutDisplayText("Alt+PageUp", keys)).toBe("Alt+Page Up");
    expect(shortcutDisplayText("Alt+ArrowLeft", keys)).toBe("Alt+←");
    expect(shortcutDisplayText("Alt+F5", keys)).toBe("Alt+F5");
    expect(shortcutDisplayText("Alt+Space", polishCatalogue.desktop.keys)).toBe(
      `${polishCatalogue.desktop.keys.option}+Spacja`,
    );
  });
});

describe("applyShortcutOrNull", () => {
  it("gives the value when applied, and null after reporting a failure", async () => {
    const onFailure = vi.fn();
    await expect(applyShortcutOrNull("Alt+KeyK", async () => null, onFailure)).resolves.toBe("Alt+KeyK");
    expect(onFailure).not.toHaveBeenCalled();
    await expect(
      applyShortcutOrNull(
        "Alt+KeyK",
        async () => {
          throw "desktop_shortcut_refused";
        },
        onFailure,
      ),
    ).resolves.toBeNull();
    expect(onFailure).toHaveBeenCalledOnce();
  });
});
