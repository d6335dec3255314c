// The native side of the desktop on the page: the File and View menus, the
// menu-bar icon and shortcut, the quit question and the updater.
// Touches: bridge (invoke, listen, channels).
import { Channel, invoke, listen, type Unlisten } from "../shell";

// The page's wish for one menu entry; a text replaces the entry's label.
export interface FileMenuItem {
  id: string;
  enabled: boolean;
  text?: string | null;
}

export function setFileMenu(items: unknown): Promise<void> {
  return invoke<void>("desktop_set_file_menu", { items: items as Record<string, unknown>[] });
}

// Calls handler with the payload of every "desktop://file-command".
export function listenFileCommands(handler: (payload: unknown) => void): Promise<Unlisten> {
  return listen<unknown>("desktop://file-command", handler);
}

// The menu-bar icon, the quick-upload shortcut and the quit question.

export interface TrayReply {
  supported: boolean;
  enabled: boolean;
}

export interface TraySummaryRecord {
  status: string;
  percent: number | null;
  active: boolean;
}

export function sendTrayLabels(labels: object): Promise<void> {
  return invoke<void>("tray_set_labels", { labels });
}

export function sendTraySummary(summary: TraySummaryRecord): Promise<void> {
  return invoke<void>("tray_set_summary", { ...summary });
}

export function setTrayEnabled(enabled: boolean): Promise<TrayReply> {
  return invoke<TrayReply>("desktop_set_tray", { enabled });
}

export function registerShortcut(shortcut: string | null): Promise<void> {
  return invoke<void>("desktop_set_shortcut", { shortcut });
}

export function desktopReady(): Promise<void> {
  return invoke<void>("desktop_ready");
}

export function showMainWindow(): Promise<void> {
  return invoke<void>("desktop_show");
}

export function replyToQuit(requestId: unknown, accepted: boolean): Promise<void> {
  return invoke<void>("desktop_quit_reply", { requestId, accepted });
}

export function listenQuitQuestions(handler: (requestId: unknown) => void): Promise<Unlisten> {
  return listen<unknown>("desktop://quit", handler);
}

export function listenDesktopActions(handler: (action: unknown) => void): Promise<Unlisten> {
  return listen<unknown>("desktop://action", handler);
}

// The shell's updater: a check answers null or the newer release it found,
// held natively under `rid` until released.

export interface FoundUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
  rawJson: unknown;
}

export interface DownloadEvent {
  event: string;
  data?: { contentLength?: number | null; chunkLength?: number | null };
}

// Null also while this build has no updater ("not_available"): nothing can
// be offered then, which is not a failure of the check.
export async function checkForUpdate(timeoutMs: number): Promise<FoundUpdate | null> {
  try {
    return await invoke<FoundUpdate | null>("plugin:updater|check", { timeout: timeoutMs });
  } catch (error) {
    if (error === "not_available") return null;
    throw error;
  }
}

export function releaseResource(rid: number): Promise<void> {
  return invoke<void>("plugin:resources|close", { rid });
}

export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  try {
    await invoke<void>("plugin:updater|download_and_install", { rid, onEvent: channel });
  } finally {
    channel.close();
  }
}

export function restartApplication(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}
