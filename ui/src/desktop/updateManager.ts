// The update store: checks for a newer version 10 s after start and every
// 6 hours, holds what it found, installs it with progress when asked and
// restarts into it, asking first while transfers run.
// Touches: timers, the console; the shell's updater through ./native.
import { catalogue } from "../i18n";
import { checkForUpdate, downloadAndInstall, releaseResource, restartApplication, type DownloadEvent } from "./native";
import { parseNotesI18n, type NotesI18n } from "./updateNotes";

export const firstCheckDelayMs = 10_000;
export const checkIntervalMs = 21_600_000;
export const checkTimeoutMs = 30_000;

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "available"; version: string; notes: string; notesI18n?: NotesI18n }
  | { status: "downloading"; percent: number }
  | { status: "ready" }
  | { status: "error"; message: string; retry?: "install" };

export type { DownloadEvent } from "./native";

// A newer release the updater holds until it is released with close.
export interface Update {
  version: string;
  notes?: string | null;
  notesI18n?: NotesI18n | undefined;
  close(): Promise<unknown>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<unknown>;
}

export interface UpdateDeps {
  check(): Promise<Update | null>;
  relaunch(): Promise<unknown>;
  warn(text: string): void;
}

// Compares the first three dot-separated parts as integers of any size; an
// empty or missing part is 0. Throws on a part that is not an integer.
export function isNewerVersion(a: string, b: string): boolean {
  const parts = (version: string) =>
    version.split(".").map((part) => {
      if (part === "") return 0n;
      if (!/^[0-9]+$/.test(part)) throw new Error(`Not a version: ${version}`);
      return BigInt(part);
    });
  const left = parts(a);
  const right = parts(b);
  for (let index = 0; index < 3; index += 1) {
    const x = left[index] ?? 0n;
    const y = right[index] ?? 0n;
    if (x !== y) return x > y;
  }
  return false;
}

function failureKind(error: unknown): string {
  if (error instanceof TypeError) return "TypeError";
  if (error instanceof Error) return "Error";
  return typeof error;
}

function downloadPercent(event: DownloadEvent, received: number, total: number): number {
  if (event.event === "Finished") return 100;
  return total > 0 ? Math.min(100, Math.floor((received / total) * 100)) : 0;
}

export class UpdateManager {
  readonly deps: UpdateDeps;
  state: UpdateState = { status: "idle" };
  readonly listeners = new Set<() => void>();
  update: Update | null = null;
  checking = false;
  pendingCheck: Promise<void> | undefined;
  restarting = false;
  stopTimer: (() => void) | undefined;

  constructor(deps: UpdateDeps) {
    this.deps = deps;
  }

  getSnapshot = (): UpdateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  publish(state: UpdateState): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }

  start(disabled: boolean): () => void {
    if (disabled || this.stopTimer) return () => {};
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void this.check();
      interval = setInterval(() => void this.check(), checkIntervalMs);
    }, firstCheckDelayMs);
    const stop = () => {
      clearTimeout(first);
      clearInterval(interval);
      if (this.stopTimer === stop) this.stopTimer = undefined;
    };
    this.stopTimer = stop;
    return stop;
  }

  check(): Promise<void> {
    const { status } = this.state;
    if (this.pendingCheck || this.checking || status === "downloading" || status === "ready") return Promise.resolve();
    const running = this.checkForUpdate().finally(() => {
      if (this.pendingCheck === running) this.pendingCheck = undefined;
    });
    this.pendingCheck = running;
    return running;
  }

  async checkForUpdate(): Promise<void> {
    this.checking = true;
    const before = this.state;
    const held = this.update;
    if (!held) this.publish({ status: "checking" });
    let found: Update | null = null;
    try {
      found = await this.deps.check();
      if (held && (found === null || !isNewerVersion(found.version, held.version))) {
        if (found) await this.closeUpdate(found);
        return;
      }
      if (held && !(await this.closeUpdate(held))) {
        if (found) await this.closeUpdate(found);
        return;
      }
      this.update = found;
      this.publish(found ? offered(found) : { status: "idle" });
    } catch {
      this.deps.warn("Nie udało się sprawdzić aktualizacji.");
      // A found release that cannot be compared is not kept natively either.
      if (found && found !== this.update) await this.closeUpdate(found);
      this.publish(before);
    } finally {
      this.checking = false;
    }
  }

  async install(): Promise<void> {
    if (this.pendingCheck) await this.pendingCheck;
    const update = this.update;
    const { status } = this.state;
    if (!update || (status !== "available" && status !== "error")) return;
    this.publish({ status: "downloading", percent: 0 });
    let total = 0;
    let received = 0;
    try {
      await update.downloadAndInstall((event) => {
        if (event.event === "Started") {
          total = event.data?.contentLength ?? 0;
          received = 0;
        } else if (event.event === "Progress") {
          received += event.data?.chunkLength ?? 0;
        }
        this.publish({ status: "downloading", percent: downloadPercent(event, received, total) });
      });
    } catch (error) {
      this.deps.warn(`Nie udało się zainstalować aktualizacji (${failureKind(error)}).`);
      this.publish({ status: "error", message: "update_install_failed", retry: "install" });
      return;
    }
    await this.closeUpdate(update);
    this.update = null;
    this.publish({ status: "ready" });
  }

  async closeUpdate(update: Update): Promise<boolean> {
    try {
      await update.close();
      return true;
    } catch {
      this.deps.warn("Nie udało się zwolnić zasobu aktualizacji.");
      return false;
    }
  }

  async restart(transfersActive: boolean, confirm: (text: string) => Promise<boolean>): Promise<void> {
    if (this.state.status !== "ready" || this.restarting) return;
    this.restarting = true;
    try {
      if (transfersActive && !(await confirm(catalogue().updates.transferWarning))) return;
      await this.deps.relaunch();
    } catch {
      this.deps.warn("Nie udało się uruchomić aplikacji ponownie.");
      this.publish({ status: "error", message: "update_restart_failed" });
    } finally {
      this.restarting = false;
    }
  }
}

function offered(update: Update): UpdateState {
  const state: UpdateState = { status: "available", version: update.version, notes: update.notes ?? "" };
  if (update.notesI18n) state.notesI18n = update.notesI18n;
  return state;
}

// The manifest's own JSON, as the updater hands it over.
function manifestOf(rawJson: unknown): Record<string, unknown> | null {
  let value = rawJson;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : null;
}

export const updateManager = new UpdateManager({
  async check() {
    const found = await checkForUpdate(checkTimeoutMs);
    if (found === null) return null;
    return {
      version: found.version,
      notes: found.body ?? "",
      notesI18n: parseNotesI18n(manifestOf(found.rawJson)?.notes_i18n),
      close: () => releaseResource(found.rid),
      downloadAndInstall: (onEvent) => downloadAndInstall(found.rid, onEvent),
    };
  },
  relaunch: restartApplication,
  warn: (text) => console.warn(text),
});
