// The one door from the main window's commands to the file actions (new
// folder, upload, open, download, share, rename, move, trash, restore and the
// rest). They are not built yet: every call says so in a toast and changes
// nothing, so that no command appears to have done its work.
// Touches: pure logic (the toast store it is given).
import { catalogue } from "../../i18n";
import type { ToastStore } from "../../kit/toasts";
import type { FileCommand } from "./fileCommandIds";
import type { Place } from "./navigation";
import type { Row } from "./rows";

// The commands the window carries out itself; every other one is a file action.
export const windowCommands = ["search", "refresh", "back", "forward", "parent", "selectAll", "undo"] as const;

export type WindowCommand = (typeof windowCommands)[number];
export type FileAction = Exclude<FileCommand, WindowCommand>;

const own: ReadonlySet<FileCommand> = new Set<FileCommand>(windowCommands);

export function isWindowCommand(command: FileCommand): command is WindowCommand {
  return own.has(command);
}

export interface FileActionContext {
  place: Place;
  // The selected visible rows, in display order.
  selection: readonly Row[];
  toasts: ToastStore;
}

export function runFileAction(_id: FileAction, context: FileActionContext): void {
  context.toasts.show({ tone: "info", message: () => catalogue().files.soon });
}
