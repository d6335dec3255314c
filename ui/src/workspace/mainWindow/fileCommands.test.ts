import {
  commandForKey,
  commandShortcutLabels,
  fileCommandIds,
  fileCommandState,
  fileMenuItems,
  isFileCommand,
  shortcutTitle,
  type CommandStateInput,
  type FileCommand,
  type KeyContext,
  type KeyPress,
} from "./fileCommands";

const file = { kind: "file" as const };
const folder = { kind: "folder" as const };

const base: CommandStateInput = {
  inTrash: false,
  ready: true,
  busy: false,
  rowCount: 3,
  selection: [],
  canGoBack: false,
  canGoForward: false,
  hasParent: false,
  canUndo: false,
};

const enabled = (input: Partial<CommandStateInput>) => {
  const state = fileCommandState({ ...base, ...input });
  return fileCommandIds.filter((id) => state[id]);
};

describe("command ids", () => {
  it("knows the 25 ids and nothing else", () => {
    expect(fileCommandIds).toHaveLength(25);
    expect(isFileCommand("restore")).toBe(true);
    expect(isFileCommand("toString")).toBe(false);
    expect(isFileCommand(7)).toBe(false);
  });
});

describe("fileCommandState", () => {
  it.each<[string, Partial<CommandStateInput>, FileCommand[]]>([
    ["nothing selected", {}, ["askAI", "newConversation", "newFolder", "upload", "uploadFolder", "search", "refresh", "selectAll"]],
    [
      "one file",
      { selection: [file] },
      ["askAI", "newConversation", "newFolder", "upload", "uploadFolder", "open", "download", "share", "versionHistory",
        "uploadNewerVersion", "rename", "describe", "move", "protect", "trash", "search", "refresh", "selectAll"],
    ],
    [
      "one folder",
      { selection: [folder] },
      ["askAI", "newConversation", "newFolder", "upload", "uploadFolder", "open", "download", "rename", "properties",
        "move", "protect", "trash", "search", "refresh", "selectAll"],
    ],
    [
      "a folder and a file: open off, download on",
      { selection: [folder, file] },
      ["askAI", "newConversation", "newFolder", "upload", "uploadFolder", "download", "move", "trash", "search",
        "refresh", "selectAll"],
    ],
    [
      "two files while an action runs",
      { selection: [file, file], busy: true, canUndo: true, canGoBack: true },
      ["askAI", "newConversation", "open", "download", "search", "back", "selectAll"],
    ],
    ["the listing still loading", { ready: false, rowCount: 0, hasParent: true }, ["askAI", "newConversation", "refresh", "parent"]],
    [
      "the trash with a selection",
      { inTrash: true, selection: [file], canGoForward: true, canUndo: true },
      ["askAI", "newConversation", "restore", "emptyTrash", "search", "refresh", "forward", "selectAll", "undo"],
    ],
    ["the trash counted empty by the service", { inTrash: true, trashCount: 0 }, ["askAI", "newConversation", "search", "refresh", "selectAll"]],
    ["the trash with items filtered away", { inTrash: true, trashCount: 4, rowCount: 0 }, ["askAI", "newConversation", "emptyTrash", "search", "refresh"]],
    ["the trash while busy", { inTrash: true, busy: true, selection: [file] }, ["askAI", "newConversation", "search", "selectAll"]],
  ])("%s", (_, input, commands) => {
    expect(enabled(input)).toEqual(commands);
  });
});

const press = (key: string, overrides: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code: /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : "",
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...overrides,
});
const cmd = (key: string, overrides: Partial<KeyPress> = {}) => press(key, { metaKey: true, ...overrides });
const list: KeyContext = { editing: false, inList: true, inTrash: false };
const field: KeyContext = { editing: true, inList: false, inTrash: false };
const trash: KeyContext = { editing: false, inList: true, inTrash: true };

describe("commandForKey", () => {
  it.each<[string, KeyPress, KeyContext, FileCommand | null]>([
    ["⌘O in the filter field", cmd("o"), field, null],
    ["⌘F in the filter field", cmd("f"), field, "search"],
    ["Ctrl+F counts as ⌘F", press("f", { ctrlKey: true }), field, "search"],
    ["⌘⌫ in the trash", cmd("Backspace"), trash, "restore"],
    ["⌘Delete in a folder", cmd("Delete"), list, "trash"],
    ["Delete alone in the trash", press("Delete"), trash, null],
    ["Backspace in the list", press("Backspace"), list, "trash"],
    ["Backspace outside the list", press("Backspace"), { ...list, inList: false }, null],
    ["Option+⌘K", cmd("k", { altKey: true }), list, null],
    ["⌘ and the KeyK key on another layout", cmd("л", { code: "KeyK" }), list, "askAI"],
    ["⌘ and a K typed by another key", cmd("k", { code: "KeyX" }), list, "askAI"],
    ["⌘⇧K", cmd("K", { shiftKey: true }), list, null],
    ["⌘⇧O", cmd("O", { shiftKey: true }), field, "newConversation"],
    ["⌘N", cmd("n"), list, "newFolder"],
    ["⌘⇧N", cmd("N", { shiftKey: true }), list, "newFolder"],
    ["⌘U", cmd("u"), list, "upload"],
    ["⌘⇧U", cmd("U", { shiftKey: true }), list, "uploadFolder"],
    ["⌘⇧M", cmd("M", { shiftKey: true }), field, "move"],
    ["⌘⇧F", cmd("F", { shiftKey: true }), list, null],
    ["⌘⇧ArrowUp", cmd("ArrowUp", { shiftKey: true }), list, null],
    ["⌘R", cmd("r"), field, "refresh"],
    ["⌘[ by its code on another layout", cmd("ü", { code: "BracketLeft" }), list, "back"],
    ["⌘]", cmd("]", { code: "BracketRight" }), field, "forward"],
    ["⌘ArrowUp", cmd("ArrowUp"), field, "parent"],
    ["⌘ArrowDown in the list", cmd("ArrowDown"), list, "open"],
    ["⌘ArrowDown in a field", cmd("ArrowDown"), field, null],
    ["⌘I", cmd("i"), list, "describe"],
    ["⌘A in the list", cmd("a"), list, "selectAll"],
    ["⌘A in a field selects the field's text", cmd("a"), field, null],
    ["⌘Z", cmd("z"), list, "undo"],
    ["⌘X", cmd("x"), list, null],
    ["F2", press("F2"), list, "rename"],
    ["F2 while editing", press("F2"), field, null],
    ["Shift+F2", press("F2", { shiftKey: true }), list, null],
    ["Enter in the list", press("Enter"), list, "open"],
    ["Enter elsewhere", press("Enter"), { ...list, inList: false }, null],
    ["a letter", press("o"), list, null],
  ])("%s", (_, key, context, command) => {
    expect(commandForKey(key, context)).toBe(command);
  });
});

describe("shortcut labels and the File menu", () => {
  it("titles carry the shortcut where the command has one", () => {
    const format = (label: string, shortcut: string) => `${label} (${shortcut})`;
    expect(shortcutTitle("Move", "move", format)).toBe("Move (Ctrl+Shift+M)");
    expect(shortcutTitle("Download", "download", format)).toBe("Download");
    expect(Object.keys(commandShortcutLabels)).toHaveLength(12);
  });

  it("sends the 23 menu commands with protect labelled after the first selected row", () => {
    const state = fileCommandState({ ...base, selection: [file] });
    const labels = { protect: "Protect", unprotect: "Remove Protection" };
    const items = fileMenuItems(state, true, labels);
    expect(items.map((item) => item.id)).toEqual(fileCommandIds.slice(0, 23));
    expect(items.find((item) => item.id === "protect")).toEqual({ id: "protect", enabled: true, text: "Remove Protection" });
    expect(items.filter((item) => item.text !== undefined)).toHaveLength(1);
    expect(items.find((item) => item.id === "back")).toEqual({ id: "back", enabled: false });
    expect(fileMenuItems(state, false, labels).find((item) => item.id === "protect")?.text).toBe("Protect");
  });
});
