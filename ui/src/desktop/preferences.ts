// The user's desktop preferences on this device: the menu-bar icon and the
// quick-upload shortcut, kept in local storage.
// Touches: local storage.
import { isValidAccelerator } from "./shortcut/accelerator";

export const desktopPreferencesKey = "velun.desktop";

export interface DesktopPreferences {
  tray: boolean;
  shortcut: string | null;
  // The user chose a shortcut; only then is a stored one applied.
  shortcutOptIn: boolean;
}

export const defaultDesktopPreferences: DesktopPreferences = Object.freeze({
  tray: true,
  shortcut: null,
  shortcutOptIn: false,
});

// Throws when the stored text is not JSON; anything else unusable reads as
// the defaults, member by member.
export function readDesktopPreferences(storage: Pick<Storage, "getItem"> = localStorage): DesktopPreferences {
  const stored: unknown = JSON.parse(storage.getItem(desktopPreferencesKey) ?? "null");
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...defaultDesktopPreferences };
  const record = stored as Record<string, unknown>;
  const shortcutOptIn = record.shortcutOptIn === true;
  const shortcut = record.shortcut;
  const usable = shortcut === null || (typeof shortcut === "string" && isValidAccelerator(shortcut));
  return {
    tray: typeof record.tray === "boolean" ? record.tray : true,
    shortcut: shortcutOptIn && usable ? (shortcut as string | null) : null,
    shortcutOptIn,
  };
}

export function writeDesktopPreferences(
  preferences: DesktopPreferences,
  storage: Pick<Storage, "setItem"> = localStorage,
): void {
  storage.setItem(desktopPreferencesKey, JSON.stringify(preferences));
}
