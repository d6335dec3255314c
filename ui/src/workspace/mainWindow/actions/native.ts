// The native helpers of the file actions: the shell's file chooser, the
// destructive-action warning, bringing the window forward, and opening or
// revealing a download.
// Touches: bridge (invoke).
import { showMainWindow } from "../../../desktop/native";
import { invoke } from "../../../shell";
import { openOrReveal } from "../native";
import type { ActionNative, OpenFilesOptions } from "./types";

function openFiles(options: OpenFilesOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

async function confirmDestructive(message: string, confirmLabel: string, cancelLabel: string): Promise<boolean> {
  return (await invoke<unknown>("desktop_confirm_destructive", { message, confirmLabel, cancelLabel })) === true;
}

export const shellActionNative: ActionNative = {
  openFiles,
  confirmDestructive,
  showWindow: showMainWindow,
  openOrReveal,
};
