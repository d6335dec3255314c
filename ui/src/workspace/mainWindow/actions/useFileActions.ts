// The main window's side of the file actions: the host they act through,
// the open file dialog, the version-history and share sheets (kept with the
// scope key they were opened under), the trash's "emptying" state and the
// quick upload from the menu bar or the global shortcut.
// Touches: React state; local storage (quick destination); the engine, service and bridge through the actions.
import { useCallback, useMemo, useRef, useState } from "react";
import type { ApiClient } from "../../../api";
import { ApiError } from "../../../api/errors";
import { ensureEncryptionKey } from "../../../keys";
import type { ToastStore } from "../../../kit/toasts";
import type { ListingLoader } from "../useListingLoader";
import type { ActionRunner } from "../useActionRunner";
import type { FileRow } from "../rows";
import type { TransferSources } from "../transferSources";
import { dropOnAssistant } from "./dispatch";
import { fixDropTarget, quickUpload, uploadDropped, type DropTarget } from "./transfers";
import { hasModalDialog } from "../useDocumentKeys";
import { shellActionNative } from "./native";
import type { ActionHost, ActionNative, ActionState, AssistantSlot, DialogAnswer, DialogRequest } from "./types";

export interface OpenDialog {
  request: DialogRequest;
  answer: (answer: DialogAnswer | null) => void;
}

interface Scoped<T> {
  scope: string | null;
  value: T;
}

interface FileActionsOptions {
  client: ApiClient;
  scope: string | null;
  loader: Pick<ListingLoader, "addPatch" | "dropPatches" | "replaceTrash">;
  runner: ActionRunner;
  toasts: ToastStore;
  sources: TransferSources;
  state: () => ActionState;
  now: () => number;
  clearSelection: () => void;
  selectOnly: (id: string) => void;
  flash: (id: string) => void;
  navigate: (place: string | null) => void;
  showError: (error: unknown) => void;
  assistant?: AssistantSlot | null;
  native?: ActionNative;
  // The window shows a file dialog; without one, every question fails
  // rather than wait for an answer that cannot come.
  hasDialog: boolean;
}

export interface FileActions {
  host: ActionHost;
  dialog: OpenDialog | null;
  emptyingTrash: boolean;
  versionFile: FileRow | null;
  closeVersionHistory: () => void;
  shareFile: FileRow | null;
  closeShare: () => void;
  quickUpload: (folder: boolean) => Promise<void>;
  // Files dropped on the list (a row or the window), uploaded as an action,
  // after the one that runs.
  uploadDropped: (paths: string[], target: DropTarget) => void;
  // Files dropped on the assistant dock.
  dropOnAssistant: (paths: string[]) => void;
}

export function useFileActions(options: FileActionsOptions): FileActions {
  const latest = useRef(options);
  latest.current = options;
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const dialogOpen = useRef(false);
  const [emptyingTrash, setEmptyingTrash] = useState(false);
  const [versionFile, setVersionFile] = useState<Scoped<FileRow> | null>(null);
  const [shareFile, setShareFile] = useState<Scoped<FileRow> | null>(null);
  const quickRunning = useRef(false);

  const ask = useCallback(
    (request: DialogRequest) =>
      new Promise<DialogAnswer | null>((resolve, reject) => {
        if (!latest.current.hasDialog) return reject(new Error("file_dialog_missing"));
        let answered = false;
        dialogOpen.current = true;
        setDialog({
          request,
          answer: (answer) => {
            if (answered) return;
            answered = true;
            dialogOpen.current = false;
            setDialog(null);
            resolve(answer);
          },
        });
      }),
    [],
  );

  const host = useMemo<ActionHost>(() => {
    const current = () => latest.current;
    return {
      get client() {
        return current().client;
      },
      get native() {
        return current().native ?? shellActionNative;
      },
      get toasts() {
        return current().toasts;
      },
      get sources() {
        return current().sources;
      },
      get assistant() {
        return current().assistant ?? null;
      },
      storage: window.localStorage,
      state: () => current().state(),
      now: () => current().now(),
      run: (action) => current().runner.run(action),
      ask,
      keyGate: async () => {
        const { userId } = current().state();
        if (userId === null) throw new ApiError(0, "account_unavailable");
        await ensureEncryptionKey(current().client, userId);
      },
      addPatch: (patch) => current().loader.addPatch(patch),
      dropPatches: (ids) => current().loader.dropPatches(ids),
      replaceTrash: (trash) => current().loader.replaceTrash(trash),
      clearSelection: () => current().clearSelection(),
      selectOnly: (id) => current().selectOnly(id),
      flash: (id) => current().flash(id),
      navigate: (place) => current().navigate(place),
      showError: (error) => current().showError(error),
      setEmptyingTrash,
      openVersionHistory: (file) => setVersionFile({ scope: current().scope, value: file }),
      openShare: (file) => setShareFile({ scope: current().scope, value: file }),
    };
  }, [ask]);

  const runQuickUpload = useCallback(
    async (folder: boolean) => {
      if (quickRunning.current) return;
      quickRunning.current = true;
      try {
        await quickUpload(host, folder, latest.current.runner.acting || dialogOpen.current || hasModalDialog());
      } catch (error) {
        latest.current.showError(error);
      } finally {
        quickRunning.current = false;
      }
    },
    [host],
  );

  const closeVersionHistory = useCallback(() => setVersionFile(null), []);
  const closeShare = useCallback(() => setShareFile(null), []);
  const inScope = <T,>(entry: Scoped<T> | null) => (entry !== null && entry.scope === options.scope ? entry.value : null);

  return {
    host,
    dialog,
    emptyingTrash,
    versionFile: inScope(versionFile),
    closeVersionHistory,
    shareFile: inScope(shareFile),
    closeShare,
    quickUpload: runQuickUpload,
    // Dropped files wait their turn behind a running action: the drop
    // overlay promised them a copy.
    uploadDropped: (paths, target) => {
      const fixed = fixDropTarget(host, target);
      void host.run({ queued: true, run: () => uploadDropped(host, paths, fixed) });
    },
    dropOnAssistant: (paths) => dropOnAssistant(host, paths),
  };
}
