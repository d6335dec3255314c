// The store of short notices at the foot of the main window: each stays for
// `duration` unless held (pointed at or focused), at most `limit` at once.
// Touches: pure logic and the timers of the clock it is given.
import { createStore } from "./store";

export type ToastTone = "success" | "info";

export interface ToastAction {
  label: () => string;
  run: () => void;
}

export interface ToastInput {
  tone: ToastTone;
  // Called at every render, so that the text follows the active language.
  message: () => string;
  undo?: () => void;
  action?: ToastAction;
}

export interface Toast extends ToastInput {
  id: number;
}

export interface Clock<Handle = unknown> {
  set(callback: () => void, ms: number): Handle;
  clear(handle: Handle): void;
}

export const systemClock: Clock<ReturnType<typeof setTimeout>> = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle),
};

export class ToastStore {
  readonly duration: number;
  readonly limit: number;
  private readonly clock: Clock<unknown>;
  // The array object changes with every change, so it is the snapshot itself.
  private readonly store = createStore<readonly Toast[]>([]);
  private readonly timers = new Map<number, unknown>();
  private readonly held = new Set<number>();
  private nextId = 1;

  constructor(duration = 6000, clock: Clock<unknown> = systemClock, limit = 3) {
    this.duration = duration;
    this.clock = clock;
    this.limit = limit;
  }

  readonly subscribe = this.store.subscribe;
  readonly getSnapshot = this.store.getSnapshot;

  private get toasts(): readonly Toast[] {
    return this.store.getSnapshot();
  }

  show(toast: ToastInput): number {
    const id = this.nextId++;
    const excess = Math.max(0, this.toasts.length - this.limit + 1);
    for (const removed of this.toasts.slice(0, excess)) this.forget(removed.id);
    const shown = [...this.toasts.slice(excess), { ...toast, id }];
    this.startTimer(id);
    this.store.set(shown);
    return id;
  }

  dismiss(id: number): void {
    if (!this.isShown(id)) return;
    this.forget(id);
    this.store.set(this.toasts.filter((toast) => toast.id !== id));
  }

  hold(id: number): void {
    if (!this.isShown(id)) return;
    this.held.add(id);
    this.stopTimer(id);
  }

  // A released toast gets the full duration again, not what was left.
  release(id: number): void {
    if (!this.held.delete(id) || !this.isShown(id)) return;
    this.startTimer(id);
  }

  latestUndo(): Toast | null {
    for (let index = this.toasts.length - 1; index >= 0; index -= 1) {
      const toast = this.toasts[index]!;
      if (toast.undo) return toast;
    }
    return null;
  }

  undoLatest(): boolean {
    const toast = this.latestUndo();
    if (!toast) return false;
    this.dismiss(toast.id);
    toast.undo!();
    return true;
  }

  dispose(): void {
    for (const timer of this.timers.values()) this.clock.clear(timer);
    this.timers.clear();
    this.held.clear();
    this.store.set([]);
  }

  private isShown(id: number): boolean {
    return this.toasts.some((toast) => toast.id === id);
  }

  private startTimer(id: number): void {
    this.stopTimer(id);
    this.timers.set(
      id,
      this.clock.set(() => {
        this.timers.delete(id);
        this.dismiss(id);
      }, this.duration),
    );
  }

  private stopTimer(id: number): void {
    if (!this.timers.has(id)) return;
    this.clock.clear(this.timers.get(id));
    this.timers.delete(id);
  }

  private forget(id: number): void {
    this.stopTimer(id);
    this.held.delete(id);
  }
}
