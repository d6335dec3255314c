// When each file command of the main window may run, which key runs it and
// the shortcut shown beside it.
// Touches: pure logic.
import { fileCommandIds, isFileCommand, type FileCommand } from "./fileCommandIds";
import type { FileMenuItem } from "../../desktop/native";
import { assistantShortcuts } from "../../assistant/screens/shortcuts";

export { fileCommandIds, isFileCommand, type FileCommand };

export interface CommandStateInput {
  inTrash: boolean;
  // The place's listing is loaded and shown.
  ready: boolean;
  // An action runs.
  busy: boolean;
  // Visible rows.
  rowCount: number;
  // Items in the trash, when the service told.
  trashCount?: number;
  // The selected visible rows.
  selection: readonly { kind: "file" | "folder" }[];
  canGoBack: boolean;
  canGoForward: boolean;
  hasParent: boolean;
  canUndo: boolean;
}

export type CommandState = Record<FileCommand, boolean>;

export function fileCommandState(input: CommandStateInput): CommandState {
  const n = input.selection.length;
  const one = n === 1;
  const oneFile = one && input.selection[0]!.kind === "file";
  const oneFolder = one && input.selection[0]!.kind === "folder";
  const browse = !input.inTrash && input.ready;
  const free = browse && !input.busy;
  const trashReady = input.inTrash && input.ready && !input.busy;
  const onlyFiles = input.selection.every((row) => row.kind === "file");
  return {
    askAI: true,
    newConversation: true,
    newFolder: free,
    upload: free,
    uploadFolder: free,
    open: browse && n > 0 && (one || onlyFiles),
    download: browse && n > 0,
    share: free && oneFile,
    versionHistory: free && oneFile,
    uploadNewerVersion: free && oneFile,
    rename: free && one,
    describe: free && oneFile,
    properties: free && oneFolder,
    move: free && n > 0,
    protect: free && one,
    trash: free && n > 0,
    restore: trashReady && n > 0,
    emptyTrash: trashReady && (input.trashCount ?? input.rowCount) > 0,
    search: input.ready,
    refresh: !input.busy,
    back: input.canGoBack,
    forward: input.canGoForward,
    parent: input.hasParent,
    selectAll: input.rowCount > 0,
    undo: input.canUndo && !input.busy,
  };
}

// What commandForKey reads of a key event.
export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  // Focus is in a text field.
  editing: boolean;
  // Focus is in the file list.
  inList: boolean;
  inTrash: boolean;
}

// By the character typed or by the physical key, so that the shortcuts keep
// their place on any keyboard layout.
export function isLetter(press: KeyPress, letter: string): boolean {
  return press.key.toLowerCase() === letter || press.code === `Key${letter.toUpperCase()}`;
}

const isDelete = (press: KeyPress) => press.key === "Backspace" || press.key === "Delete";

// Commands that work even while a text field has focus.
function globalCommand(press: KeyPress): FileCommand | null {
  if (press.shiftKey) {
    if (isLetter(press, "o")) return "newConversation";
    if (isLetter(press, "n")) return "newFolder";
    if (isLetter(press, "u")) return "uploadFolder";
    if (isLetter(press, "m")) return "move";
    return null;
  }
  if (isLetter(press, "k")) return "askAI";
  if (isLetter(press, "n")) return "newFolder";
  if (isLetter(press, "u")) return "upload";
  if (isLetter(press, "f")) return "search";
  if (isLetter(press, "r")) return "refresh";
  if (press.key === "[" || press.code === "BracketLeft") return "back";
  if (press.key === "]" || press.code === "BracketRight") return "forward";
  if (press.key === "ArrowUp") return "parent";
  return null;
}

function listCommand(press: KeyPress, inTrash: boolean): FileCommand | null {
  if (isLetter(press, "o") || press.key === "ArrowDown") return "open";
  if (isLetter(press, "i")) return "describe";
  if (isLetter(press, "a")) return "selectAll";
  if (isLetter(press, "z")) return "undo";
  if (isDelete(press)) return inTrash ? "restore" : "trash";
  return null;
}

function plainCommand(press: KeyPress, context: KeyContext): FileCommand | null {
  if (context.editing || press.shiftKey) return null;
  if (press.key === "F2") return "rename";
  if (!context.inList) return null;
  if (press.key === "Enter") return "open";
  if (isDelete(press) && !context.inTrash) return "trash";
  return null;
}

// The command key is Ctrl (or Super); with Alt held no key is a command.
export function commandForKey(press: KeyPress, context: KeyContext): FileCommand | null {
  if (press.altKey) return null;
  if (!(press.metaKey || press.ctrlKey)) return plainCommand(press, context);
  const global = globalCommand(press);
  if (global !== null || press.shiftKey || context.editing) return global;
  return listCommand(press, context.inTrash);
}

export const commandShortcutLabels: Partial<Record<FileCommand, string>> = {
  askAI: assistantShortcuts.commandBar,
  newConversation: assistantShortcuts.newConversation,
  newFolder: "Ctrl+Shift+N",
  upload: "Ctrl+U",
  uploadFolder: "Ctrl+Shift+U",
  open: "Ctrl+O",
  rename: "F2",
  describe: "Ctrl+I",
  move: "Ctrl+Shift+M",
  trash: "Delete",
  search: "Ctrl+F",
  refresh: "Ctrl+R",
};

// A title with the command's shortcut in parentheses, where it has one.
export function shortcutTitle(
  label: string,
  command: FileCommand,
  format: (label: string, shortcut: string) => string,
): string {
  const shortcut = commandShortcutLabels[command];
  return shortcut === undefined ? label : format(label, shortcut);
}

// The entries of the native File and View menus: every command but the
// page-only "selectAll" and "undo", in the commands' order.
const menuCommands = fileCommandIds.filter((id) => id !== "selectAll" && id !== "undo");

export function fileMenuItems(
  state: CommandState,
  firstSelectedProtected: boolean,
  protectLabels: { protect: string; unprotect: string },
): FileMenuItem[] {
  return menuCommands.map((id) => {
    if (id !== "protect") return { id, enabled: state[id] };
    const text = firstSelectedProtected ? protectLabels.unprotect : protectLabels.protect;
    return { id, enabled: state[id], text };
  });
}
