// The main window's native calls: open and reveal of a downloaded file, and
// the repair of damaged content-protection records.
// Touches: bridge (invoke, events).
import { fileNameOf, isSafeToOpen } from "../../kit";
import { invoke, isInShell, listen } from "../../shell";

export function openDownload(path: string): Promise<void> {
  return invoke<void>("download_open", { path });
}

export function revealDownload(path: string): Promise<void> {
  return invoke<void>("download_reveal", { path });
}

// A file that might run a program is shown in its folder instead; the native
// side refuses to open such a file as well.
export function openOrReveal(path: string): Promise<void> {
  return isSafeToOpen(fileNameOf(path)) ? openDownload(path) : revealDownload(path);
}

// Rebuilds the content-protection records of every account from what
// survives; asked for when they are reported damaged.
export function repairContentProtection(): Promise<void> {
  return invoke<void>("assistant_content_repair", {});
}

// Files dragged over the window from other applications: calls handler with
// each event's payload. Outside the shell there are none.
export async function listenFileDrops(handler: (payload: unknown) => void): Promise<() => void> {
  if (!isInShell()) return () => {};
  return listen<unknown>("webview://drag-drop", handler);
}
