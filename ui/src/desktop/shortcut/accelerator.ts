// The grammar of the global shortcut's texts, checked before the native
// side is asked, the recording of a text from a key press and its display.
// Touches: pure logic.
import type { Catalogue } from "../../i18n";

export const suggestedShortcut = "Control+Alt+Super+KeyK";

const modifiers = new Set(["Super", "Shift", "CommandOrControl", "Alt", "Control"]);
const namedKeys = new Set([
  "Space",
  "Enter",
  "Tab",
  "Backspace",
  "Delete",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
]);
const reservedKeys = new Set(["KeyA", "KeyC", "KeyQ", "KeyS", "KeyV", "KeyW", "KeyX", "KeyZ", "Space", "Tab"]);
// Moving and editing in text, redo, find, new tab and print: refused with an
// editing modifier unless Alt joins it.
const textEditingKeys = new Set([
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Backspace",
  "Delete",
  "Home",
  "End",
  "Enter",
  "PageUp",
  "PageDown",
  "KeyY",
  "KeyF",
  "KeyT",
  "KeyP",
]);
// A grab is system-wide and Control copies and pastes on this desktop: the
// reserved keys are refused with Control too, as with Super.
const editingModifiers = new Set(["Super", "CommandOrControl", "Control"]);

function isKey(key: string): boolean {
  return namedKeys.has(key) || /^Key[A-Z]$/.test(key) || /^Digit[0-9]$/.test(key) || /^F([1-9]|1[0-9]|2[0-4])$/.test(key);
}

export function isValidAccelerator(text: string): boolean {
  const parts = text.split("+");
  const key = parts[parts.length - 1];
  const given = parts.slice(0, -1);
  if (!key || !isKey(key)) return false;
  if (!given.some((modifier) => modifier !== "Shift")) return false;
  if (!given.every((modifier) => modifiers.has(modifier))) return false;
  if (new Set(given).size !== given.length) return false;
  const editing = given.some((modifier) => editingModifiers.has(modifier));
  if (editing && reservedKeys.has(key)) return false;
  return !(editing && !given.includes("Alt") && textEditingKeys.has(key));
}

// The key press's combination: the Super key is metaKey here.
export interface KeyPress {
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  code: string;
}

export function acceleratorFromEvent(event: KeyPress): string | null {
  const parts: string[] = [];
  if (event.metaKey) parts.push("Super");
  if (event.ctrlKey) parts.push("Control");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  parts.push(event.code);
  const text = parts.join("+");
  return isValidAccelerator(text) ? text : null;
}

type KeyTexts = Catalogue["desktop"]["keys"];

const keyTextNames: Record<string, keyof KeyTexts> = {
  CommandOrControl: "commandOrControl",
  Super: "command",
  Control: "control",
  Alt: "option",
  Shift: "shift",
  Space: "space",
  Enter: "enter",
  Tab: "tab",
  Backspace: "backspace",
  Delete: "delete",
  Home: "home",
  End: "end",
  PageUp: "pageUp",
  PageDown: "pageDown",
  ArrowUp: "arrowUp",
  ArrowDown: "arrowDown",
  ArrowLeft: "arrowLeft",
  ArrowRight: "arrowRight",
};

export function shortcutDisplayText(text: string, keys: KeyTexts): string {
  return text
    .split("+")
    .map((part) => {
      const name = Object.hasOwn(keyTextNames, part) ? keyTextNames[part] : undefined;
      if (name) return keys[name];
      return part.replace(/^(Key|Digit)/, "");
    })
    .join("+");
}

// Applies a stored shortcut at start (null turns any shortcut off): the
// value when apply succeeds, else null after onFailure.
export async function applyShortcutOrNull<T extends string | null>(
  value: T,
  apply: (value: T) => Promise<unknown>,
  onFailure: () => void,
): Promise<T | null> {
  try {
    await apply(value);
    return value;
  } catch {
    onFailure();
    return null;
  }
}
