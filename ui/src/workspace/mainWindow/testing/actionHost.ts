// A window for the file actions' tests: a scripted client and engine, a
// native side that records what it was asked, and a runner that runs one
// action at a time and queues what asks to wait.
// Touches: nothing outside itself.
import { vi } from "vitest";
import { ToastStore } from "../../../kit/toasts";
import type { ActionHost, ActionState, DialogAnswer, DialogRequest } from "../actions/types";
import type { ListingPatch } from "../listingPatches";
import { TransferSources } from "../transferSources";
import type { WindowAction } from "../useActionRunner";
import { emptyListing, emptyTrash } from "../visibleRows";

export const neverClock = { set: () => 0, clear: () => {} };

export function answer(overrides: Partial<DialogAnswer> = {}): DialogAnswer {
  return { value: "", folderId: null, folderName: null, archive: false, encrypted: false, privacyLevel: "standard", ...overrides };
}

export interface TestHost extends ActionHost {
  patches: ListingPatch[];
  questions: DialogRequest[];
  errors: unknown[];
  // Settles when every action run or queued so far has ended.
  idle(): Promise<void>;
  calls: string[];
}

export function fakeHost(
  state: Partial<ActionState>,
  parts: {
    client?: Record<string, (...args: any[]) => unknown>;
    answers?: (DialogAnswer | null)[];
    native?: Partial<ActionHost["native"]>;
  } = {},
): TestHost {
  const answers = [...(parts.answers ?? [])];
  const patches: ListingPatch[] = [];
  const questions: DialogRequest[] = [];
  const errors: unknown[] = [];
  const calls: string[] = [];
  const queue: WindowAction[] = [];
  let running: Promise<void> | null = null;
  const record = (name: string) => (...args: unknown[]) => void calls.push(`${name}${args.length ? ` ${JSON.stringify(args)}` : ""}`);
  const fullState: ActionState = {
    place: null,
    listing: emptyListing,
    trash: emptyTrash,
    roots: [],
    selection: [],
    userId: "user-1",
    engine: null,
    ...state,
  };
  const execute = (action: WindowAction): Promise<void> =>
    action
      .run()
      .then(
        () => {},
        (error: unknown) => void errors.push(error),
      )
      .then(() => {
        const next = queue.shift();
        running = next ? execute(next) : null;
        return running ?? undefined;
      });
  const storage = new Map<string, string>();
  const host: TestHost = {
    client: (parts.client ?? {}) as unknown as ActionHost["client"],
    native: {
      openFiles: vi.fn(async () => null),
      confirmDestructive: vi.fn(async () => false),
      showWindow: vi.fn(async () => {}),
      openOrReveal: vi.fn(async () => {}),
      ...parts.native,
    },
    toasts: new ToastStore(8_000, neverClock),
    sources: new TransferSources(),
    state: () => fullState,
    run: (action) => {
      if (running !== null) {
        if (!action.queued) return false;
        queue.push(action);
        return true;
      }
      running = execute(action);
      return true;
    },
    ask: async (request) => {
      questions.push(request);
      return answers.length > 0 ? answers.shift()! : null;
    },
    keyGate: vi.fn(async () => {}),
    addPatch: (patch) => void patches.push(patch),
    dropPatches: record("dropPatches"),
    replaceTrash: record("replaceTrash"),
    clearSelection: record("clearSelection"),
    selectOnly: record("selectOnly"),
    flash: record("flash"),
    navigate: record("navigate"),
    showError: (error) => void errors.push(error),
    setEmptyingTrash: record("setEmptyingTrash"),
    openVersionHistory: record("openVersionHistory"),
    openShare: record("openShare"),
    assistant: null,
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
      removeItem: (key) => void storage.delete(key),
    },
    now: () => 1_000,
    patches,
    questions,
    errors,
    calls,
    idle: async () => {
      while (running !== null) await running;
    },
  };
  return host;
}

export const toastTexts = (host: ActionHost) => host.toasts.getSnapshot().map((toast) => toast.message());
