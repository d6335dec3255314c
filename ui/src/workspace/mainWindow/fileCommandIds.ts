// The page's file command ids: the 23 entries of the File and View menus and
// the page-only "selectAll" and "undo".
// Touches: pure logic.
export const fileCommandIds = [
  "askAI",
  "newConversation",
  "newFolder",
  "upload",
  "uploadFolder",
  "open",
  "download",
  "share",
  "versionHistory",
  "uploadNewerVersion",
  "rename",
  "describe",
  "properties",
  "move",
  "protect",
  "trash",
  "restore",
  "emptyTrash",
  "search",
  "refresh",
  "back",
  "forward",
  "parent",
  "selectAll",
  "undo",
] as const;

export type FileCommand = (typeof fileCommandIds)[number];

const known: ReadonlySet<unknown> = new Set<unknown>(fileCommandIds);

export function isFileCommand(value: unknown): value is FileCommand {
  return typeof value === "string" && known.has(value);
}
