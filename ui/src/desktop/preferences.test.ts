import { describe, expect, it } from "vitest";
import { defaultDesktopPreferences, desktopPreferencesKey, readDesktopPreferences } from "./preferences";

const storing = (text: string | null) => ({ getItem: (key: string) => (key === desktopPreferencesKey ? text : null) });

describe("readDesktopPreferences", () => {
  it.each([
    ["nothing stored", null, defaultDesktopPreferences],
    ["JSON null", "null", defaultDesktopPreferences],
    ["not an object", "[true]", defaultDesktopPreferences],
    ["a number", "7", defaultDesktopPreferences],
    ["icon off", '{"tray":false}', { tray: false, shortcut: null, shortcutOptIn: false }],
    ["icon flag of another type", '{"tray":"no"}', defaultDesktopPreferences],
    [
      "a shortcut the user chose",
      '{"tray":true,"shortcut":"Control+Alt+KeyK","shortcutOptIn":true}',
      { tray: true, shortcut: "Control+Alt+KeyK", shortcutOptIn: true },
    ],
    [
      "a shortcut without the opt-in is not applied",
      '{"tray":false,"shortcut":"Control+Alt+KeyK","shortcutOptIn":false}',
      { tray: false, shortcut: null, shortcutOptIn: false },
    ],
    [
      "an opt-in that is not exactly true",
      '{"shortcut":"Control+Alt+KeyK","shortcutOptIn":"true"}',
      defaultDesktopPreferences,
    ],
    [
      "a shortcut the grammar refuses",
      '{"shortcut":"Control+KeyC","shortcutOptIn":true}',
      { tray: true, shortcut: null, shortcutOptIn: true },
    ],
    ["a shortcut that is not text", '{"shortcut":5,"shortcutOptIn":true}', { tray: true, shortcut: null, shortcutOptIn: true }],
  ])("%s", (_name, stored, expected) => {
    expect(readDesktopPreferences(storing(stored))).toEqual(expected);
  });

  it("throws when the stored text is not JSON", () => {
    expect(() => readDesktopPreferences(storing("{tray"))).toThrow();
  });
});
