// The main window's keyboard and document clicks: the assistant keys work
// everywhere; Escape closes menus, then leaves the filter, then clears the
// selection; the command keys run their command once; in the list, arrows
// move the selection and typed characters find a row by its name. Open
// dialogs and menus keep their keys to themselves.
// Touches: DOM (document key and click events, focus).
import { useEffect, useRef } from "react";
import { commandForKey, isLetter, type FileCommand, type KeyPress } from "./fileCommands";
import { isMovementKey, type MovementKey } from "./selection";

export interface DocumentKeyOptions {
  inTrash: boolean;
  // A dialog of the window is open.
  dialogOpen: boolean;
  // The context, account or upload menu is open.
  menuOpen: boolean;
  // Closes every menu but the one a click landed in (none for a key).
  closeMenus: (clicked: Element | null) => void;
  filterField: () => HTMLInputElement | null;
  clearFilter: () => void;
  clearSelection: () => void;
  moveSelection: (key: MovementKey, extend: boolean) => void;
  typeToSelect: (char: string) => void;
  runCommand: (command: FileCommand) => void;
}

// Focus inside these keeps every key but the assistant's.
const guardedZones = ".popup, .account-menu, [role='menu'], [data-assistant-drop]";

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.isContentEditable ||
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement
  );
}

function isInList(target: EventTarget | null): boolean {
  if (target === null || target === document || target === document.body || target === document.documentElement) {
    return true;
  }
  return target instanceof Element && target.matches("tr[data-row-id], .file-list");
}

// Any of the window's dialogs (they all open as modal <dialog>s): while one
// is open the window's own commands wait, whichever way they come.
export function hasModalDialog(): boolean {
  return document.querySelector("dialog[open]") !== null;
}

const isCommandKey = (press: KeyPress) => press.metaKey || press.ctrlKey;

// The assistant's keys, which work even over dialogs and menus.
function assistantCommand(press: KeyPress): FileCommand | null {
  if (!isCommandKey(press) || press.altKey) return null;
  if (isLetter(press, "k") && !press.shiftKey) return "askAI";
  if (isLetter(press, "o") && press.shiftKey) return "newConversation";
  return null;
}

// The keys the native File and View menus answer to (the command key is Ctrl). The
// window hands a key to its menus only when the page leaves it unhandled,
// so a key the page decides to ignore is consumed here: otherwise the menu
// would run the command the page just declined.
const letterAccelerators = new Set(["k", "o", "u", "i", "f", "r"]);
const shiftLetterAccelerators = new Set(["o", "n", "u", "m"]);

export function isMenuAccelerator(press: KeyPress): boolean {
  if (press.altKey) return false;
  if (!isCommandKey(press)) return press.key === "F2" && !press.shiftKey;
  const letters = press.shiftKey ? shiftLetterAccelerators : letterAccelerators;
  for (const letter of letters) if (isLetter(press, letter)) return true;
  if (press.shiftKey) return false;
  return ["Backspace", "[", "]", "ArrowUp"].includes(press.key) || press.code === "BracketLeft" || press.code === "BracketRight";
}

// Text editing keeps its own meaning of Ctrl+Backspace (delete the word before the caret).
function declineKey(event: KeyboardEvent, editing: boolean): void {
  if (!isMenuAccelerator(event)) return;
  if (editing && event.key === "Backspace") return;
  event.preventDefault();
}

export function useDocumentKeys(options: DocumentKeyOptions): void {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const onEscape = (event: KeyboardEvent) => {
      const current = latest.current;
      if (current.menuOpen) {
        event.preventDefault();
        current.closeMenus(null);
        return;
      }
      if (current.dialogOpen || hasModalDialog()) return;
      const filter = current.filterField();
      if (filter !== null && event.target === filter) {
        event.preventDefault();
        current.clearFilter();
        filter.blur();
        return;
      }
      current.clearSelection();
    };

    const onKey = (event: KeyboardEvent) => {
      // 229: a key that an input method is composing with.
      if (event.defaultPrevented || event.isComposing || event.keyCode === 229) return;
      const current = latest.current;
      const assistant = assistantCommand(event);
      if (assistant !== null) {
        event.preventDefault();
        current.runCommand(assistant);
        return;
      }
      if (event.key === "Escape") {
        onEscape(event);
        return;
      }
      const target = event.target;
      const editing = isEditable(target);
      const guarded = target instanceof Element && target.closest(guardedZones) !== null;
      if (current.dialogOpen || hasModalDialog() || guarded) {
        declineKey(event, editing);
        return;
      }
      const inList = isInList(target);
      const command = commandForKey(event, { editing, inList, inTrash: current.inTrash });
      if (command !== null) {
        event.preventDefault();
        current.runCommand(command);
        return;
      }
      if (editing || !inList || isCommandKey(event) || event.altKey) {
        declineKey(event, editing);
        return;
      }
      if (isMovementKey(event.key)) {
        event.preventDefault();
        current.moveSelection(event.key, event.shiftKey);
      } else if (event.key === " ") {
        event.preventDefault();
      } else if ([...event.key].length === 1) {
        event.preventDefault();
        current.typeToSelect(event.key);
      }
    };

    const onClick = (event: MouseEvent) => {
      const current = latest.current;
      const target = event.target instanceof Element ? event.target : null;
      if (current.menuOpen) current.closeMenus(target);
      if (target === null || target.closest(".file-list") === null) return;
      if (target.closest("tr[data-row-id], button, a, input, [role='menu'], dialog") !== null) return;
      current.clearSelection();
    };

    document.addEventListener("keydown", onKey);
    document.addEventListener("click", onClick);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("click", onClick);
    };
  }, []);
}
