// From a file command to its action: which commands the window carries out
// itself, which run through the action runner, and what each one is given.
// Touches: the window through the host.
import { catalogue } from "../../../i18n";
import type { FileCommand } from "../fileCommandIds";
import { isFolder, TRASH } from "../navigation";
import type { FileRow, FolderRow, Row } from "../rows";
import { describe, move, newFolder, properties, protect, rename } from "./items";
import { emptyTrash, moveToTrash, restoreSelection } from "./trash";
import { download, openOne, upload, uploadNewerVersion } from "./transfers";
import type { ActionHost, ActionState, AssistantContext } from "./types";

// The commands the window carries out itself; every other one is a file action.
export const windowCommands = ["search", "refresh", "back", "forward", "parent", "selectAll", "undo"] as const;

export type WindowCommand = (typeof windowCommands)[number];
export type FileAction = Exclude<FileCommand, WindowCommand>;

const own: ReadonlySet<FileCommand> = new Set<FileCommand>(windowCommands);

export function isWindowCommand(command: FileCommand): command is WindowCommand {
  return own.has(command);
}

// What the command bar and the assistant learn of where the user is.
export function assistantContext(state: ActionState): AssistantContext {
  const texts = catalogue().files;
  const inTrash = state.place === TRASH;
  const folderId = isFolder(state.place) ? state.place : null;
  const folderName = inTrash ? texts.trash : (state.listing.folder?.name ?? texts.all);
  return {
    folderId,
    folderName: folderId === null && !inTrash ? texts.all : folderName,
    inTrash,
    selectedItems: state.selection.map((row) => ({ id: row.id, name: row.name, kind: row.kind })),
  };
}

export function askAI(host: ActionHost): void {
  const state = host.state();
  const initial = state.selection.length > 0 ? catalogue().assistant.organizeSelection : "";
  host.assistant?.openCommandBar(initial, assistantContext(state));
}

// Files dropped on the assistant dock, handed over like a typed request.
export function dropOnAssistant(host: ActionHost, paths: readonly string[]): void {
  const assistant = host.assistant;
  if (assistant === null) return;
  const context: AssistantContext = {
    ...assistantContext(host.state()),
    selectedItems: [],
    localFiles: paths.map((path) => ({ path, name: path.split("/").filter(Boolean).pop() ?? path })),
  };
  const prompt = catalogue().assistant.droppedPrompt(paths.length);
  assistant.setDraftContext(context);
  if (!assistant.send(prompt, context)) assistant.openCommandBar(prompt, context);
}

const one = (rows: readonly Row[]) => rows[0]!;

// The options of one command run: the Option key on the upload button, the
// folder row of "New folder inside", and the rows a row's own button acts on
// instead of the selection.
export interface CommandOptions {
  withOptions?: boolean;
  inside?: FolderRow;
  rows?: readonly Row[];
}

// Runs an enabled file action. Opening one file downloads it beside the
// runner; every other action goes through it.
export function runFileAction(command: FileAction, host: ActionHost, options: CommandOptions = {}): void {
  const state = host.state();
  const rows = options.rows ?? state.selection;
  const action = (run: () => Promise<unknown>, row?: Row) =>
    void host.run({ run, lockedUntil: row?.kind === "file" ? row.lockedUntil : null });
  switch (command) {
    case "askAI":
      return askAI(host);
    case "newConversation":
      return;
    case "newFolder":
      return action(() => newFolder(host, options.inside));
    case "upload":
      return action(() => upload(host, false, options.withOptions));
    case "uploadFolder":
      return action(() => upload(host, true));
    case "open":
      return openSelection(host, rows, action);
    case "download":
      return action(() => download(host, rows));
    case "share":
      return host.openShare(one(rows) as FileRow);
    case "versionHistory":
      return host.openVersionHistory(one(rows) as FileRow);
    case "uploadNewerVersion":
      return action(() => uploadNewerVersion(host, one(rows) as FileRow), one(rows));
    case "rename":
      return action(() => rename(host, one(rows)), one(rows));
    case "describe":
      return action(() => describe(host, one(rows) as FileRow), one(rows));
    case "properties":
      return action(() => properties(host, one(rows) as FolderRow), one(rows));
    case "move":
      return action(() => move(host, rows), rows.length === 1 ? one(rows) : undefined);
    case "protect":
      return action(() => protect(host, one(rows)), one(rows));
    case "trash":
      return action(() => moveToTrash(host, rows));
    case "restore":
      return action(() => restoreSelection(host, rows));
    case "emptyTrash":
      return action(() => emptyTrash(host));
  }
}

function openSelection(host: ActionHost, rows: readonly Row[], action: (run: () => Promise<unknown>) => void): void {
  const state = host.state();
  if (state.place === TRASH) return;
  if (rows.length === 1 && rows[0]!.kind === "folder") return host.navigate(rows[0]!.id);
  const files = rows.filter((row): row is FileRow => row.kind === "file" && typeof row.size === "number");
  if (files.length === 1) {
    openOne(host, files[0]!).catch(host.showError);
    return;
  }
  if (files.length > 1) action(() => download(host, files));
}
