// What the main window's file actions need of the window: its service
// client, transfer engine and native helpers, the state they read, and the
// ways they change it (patches, selection, toasts, navigation, sheets).
// Touches: pure types.
import type { ApiClient } from "../../../api";
import type { PrivacyLevel } from "../../../api/fields";
import type { Folder } from "../../../api/responseSchemas";
import type { ToastStore } from "../../../kit/toasts";
import type { BatchEngine } from "../../../transfers";
import type { ListingPatch } from "../listingPatches";
import type { Place } from "../navigation";
import type { FileRow, Row } from "../rows";
import type { TransferSources } from "../transferSources";
import type { WindowAction } from "../useActionRunner";
import type { FolderListing, TrashListing } from "../visibleRows";

// One question of a file command, answered by the window's file dialog.
export interface DialogRequest {
  title: string;
  message?: string;
  // A text field with this label; without it there is none.
  label?: string;
  value?: string;
  multiline?: boolean;
  // The text is an item name, checked by the name rules against these; the
  // item's own current name (when renaming) is never taken.
  name?: { siblings: readonly string[]; isFile: boolean; current?: string };
  // The destination picker, without these folders and what lies under them.
  folders?: boolean;
  exclude?: readonly string[];
  initialFolderId?: string | null;
  archive?: boolean;
  newFolder?: boolean;
  privacy?: boolean;
  initialPrivacyLevel?: PrivacyLevel;
  confirm?: string;
}

export interface DialogAnswer {
  value: string;
  // null is the root.
  folderId: string | null;
  folderName: string | null;
  archive: boolean;
  encrypted: boolean;
  privacyLevel: PrivacyLevel;
}

// The window's file dialog: shown while a request waits, answering once
// (null when cancelled).
export interface FileDialogProps {
  client: ApiClient;
  request: DialogRequest;
  onClose: (answer: DialogAnswer | null) => void;
}

// The shell's file chooser: {multiple, directory, title}.
export interface OpenFilesOptions {
  multiple: boolean;
  directory: boolean;
  title: string;
}

export interface ActionNative {
  // A path, several paths or nothing.
  openFiles(options: OpenFilesOptions): Promise<string | string[] | null>;
  confirmDestructive(message: string, confirmLabel: string, cancelLabel: string): Promise<boolean>;
  showWindow(): Promise<void>;
  openOrReveal(path: string): Promise<void>;
}

// The client methods the actions call.
export type ActionClient = Pick<
  ApiClient,
  | "items"
  | "trash"
  | "folderState"
  | "fileState"
  | "createFolder"
  | "updateFolder"
  | "updateFile"
  | "deleteFolder"
  | "deleteFile"
  | "restoreTrash"
  | "emptyTrash"
>;

// The engine methods the actions call.
export type ActionEngine = Pick<
  BatchEngine,
  | "enqueuePaths"
  | "download"
  | "downloadFolder"
  | "uploadNewVersion"
  | "downloadVersion"
  | "restoreVersion"
  | "dismiss"
  | "getSnapshot"
  | "subscribe"
>;

// What askAI hands the command bar and the assistant.
export interface AssistantContext {
  folderId: string | null;
  folderName: string;
  inTrash: boolean;
  selectedItems: { id: string; name: string; kind: "file" | "folder" }[];
  localFiles?: { path: string; name: string }[];
}

// The assistant's side of the window; absent until the window has an
// assistant controller, and then askAI and dock drops do nothing.
export interface AssistantSlot {
  openCommandBar(initial: string, context: AssistantContext): void;
  // Opens the panel and sends; false when the controller did not take it.
  send(text: string, context: AssistantContext): boolean;
  setDraftContext(context: AssistantContext): void;
}

// The window's state as the action reads it, taken when the command runs.
export interface ActionState {
  place: Place;
  listing: FolderListing;
  trash: TrashListing;
  roots: readonly Folder[];
  // The selected visible rows, in display order.
  selection: readonly Row[];
  userId: string | null;
  engine: ActionEngine | null;
}

export interface ActionHost {
  client: ActionClient;
  native: ActionNative;
  toasts: ToastStore;
  sources: TransferSources;
  state(): ActionState;
  // The window's action runner; false when the action was ignored.
  run(action: WindowAction): boolean;
  ask(request: DialogRequest): Promise<DialogAnswer | null>;
  // Waits until this computer holds the user's key; "account_unavailable" without a user.
  keyGate(): Promise<void>;
  addPatch(patch: ListingPatch): void;
  dropPatches(ids: Iterable<string>): void;
  replaceTrash(trash: TrashListing): void;
  clearSelection(): void;
  selectOnly(id: string): void;
  flash(id: string): void;
  navigate(place: Place): void;
  showError(error: unknown): void;
  setEmptyingTrash(emptying: boolean): void;
  openVersionHistory(file: FileRow): void;
  openShare(file: FileRow): void;
  assistant: AssistantSlot | null;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  // The window clock's time, which stamps patches.
  now(): number;
}
