import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, ConfirmationCancelled } from "../api/errors";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { ensureEncryptionKey, registerKeySetup, type OpenSetup } from "./encryptionGate";


const userId = "0b6f7c1e-7a1d-4c55-9d0e-3c1f2a9b8e77";
const cancelText = "Anulowano przygotowanie szyfrowania.";

let hasLocalKey = false;
const removals: Array<() => void> = [];

// An opener that records each opened setup; the test finishes it.
function sheetOpener() {
  const opened: Array<{ signal: AbortSignal; finish: (completed: boolean) => void }> = [];
  const openSetup: OpenSetup = vi.fn(
    (signal: AbortSignal) =>
      new Promise<boolean>((resolve) => {
        if (signal.aborted) return resolve(false);
        signal.addEventListener("abort", () => resolve(false), { once: true });
        opened.push({ signal, finish: resolve });
      }),
  );
  return { openSetup, opened };
}

function register(client: object, openSetup: OpenSetup, user = userId) {
  const remove = registerKeySetup(client, user, openSetup);
  removals.push(remove);
  return remove;
}

// Lets pending promise callbacks run.
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function outcome(promise: Promise<void>) {
  const seen: { value?: "resolved"; error?: unknown } = {};
  promise.then(
    () => (seen.value = "resolved"),
    (error: unknown) => (seen.error = error),
  );
  return seen;
}

withFakeShell();
beforeEach(() => {
  hasLocalKey = false;
  shell().handle("keys_local_status", () => ({ hasLocalKey }));
});
afterEach(() => {
  for (const remove of removals.splice(0)) remove();
});

describe("ensureEncryptionKey", () => {
  it("resolves without opening the sheet when the key is here", async () => {
    hasLocalKey = true;
    const client = {};
    const { openSetup } = sheetOpener();
    register(client, openSetup);
    await ensureEncryptionKey(client, userId);
    expect(openSetup).not.toHaveBeenCalled();
  });

  it("rejects with account_unavailable without a registration, for a copy of the client, or after removal", async () => {
    const client = {};
    await expect(ensureEncryptionKey(client, userId)).rejects.toEqual(new ApiError(0, "account_unavailable"));
    const remove = register(client, sheetOpener().openSetup);
    await expect(ensureEncryptionKey({ ...client }, userId)).rejects.toMatchObject({ code: "account_unavailable" });
    await expect(ensureEncryptionKey(client, "another-user")).rejects.toMatchObject({ code: "account_unavailable" });
    remove();
    await expect(ensureEncryptionKey(client, userId)).rejects.toMatchObject({ status: 0, code: "account_unavailable" });
    expect(shell().calls).toHaveLength(0);
  });

  it("rejects with the reason of an already aborted signal before anything else", async () => {
    const reason = new Error("gone");
    await expect(ensureEncryptionKey({}, userId, AbortSignal.abort(reason))).rejects.toBe(reason);
  });

  it("two waiters share one sheet and both resolve when it completes", async () => {
    const client = {};
    const { openSetup, opened } = sheetOpener();
    register(client, openSetup);
    const first = outcome(ensureEncryptionKey(client, userId));
    const second = outcome(ensureEncryptionKey(client, userId));
    await settle();
    expect(openSetup).toHaveBeenCalledOnce();
    hasLocalKey = true;
    opened[0]!.finish(true);
    await settle();
    expect(first).toEqual({ value: "resolved" });
    expect(second).toEqual({ value: "resolved" });
    expect(shell().sent("keys_local_status")).toHaveLength(2);
    // The next call starts a fresh flight.
    await ensureEncryptionKey(client, userId);
    expect(openSetup).toHaveBeenCalledOnce();
  });

  it.each([
    ["the user cancels", false, false, ConfirmationCancelled, "confirmation_cancelled"],
    ["the key is still absent after completing", true, false, ApiError, "key_missing"],
  ])("every waiter rejects when %s", async (_, completed, keyAfter, type, message) => {
    const client = {};
    const { openSetup, opened } = sheetOpener();
    register(client, openSetup);
    const waiters = [outcome(ensureEncryptionKey(client, userId)), outcome(ensureEncryptionKey(client, userId))];
    await settle();
    hasLocalKey = keyAfter;
    opened[0]!.finish(completed);
    await settle();
    for (const waiter of waiters) {
      expect(waiter.error).toBeInstanceOf(type);
      expect((waiter.error as Error).message).toBe(message);
    }
  });

  it("a failing key status rejects every waiter with its code", async () => {
    shell().handle("keys_local_status", () => Promise.reject("key_access_failed"));
    const client = {};
    const { openSetup } = sheetOpener();
    register(client, openSetup);
    await expect(ensureEncryptionKey(client, userId)).rejects.toBe("key_access_failed");
    expect(openSetup).not.toHaveBeenCalled();
  });

  it("a waiter that aborts leaves alone; when the last leaves, the setup is aborted", async () => {
    const client = {};
    const { openSetup, opened } = sheetOpener();
    register(client, openSetup);
    const firstSignal = new AbortController();
    const secondSignal = new AbortController();
    const first = outcome(ensureEncryptionKey(client, userId, firstSignal.signal));
    const second = outcome(ensureEncryptionKey(client, userId, secondSignal.signal));
    await settle();
    const reason = new Error("first gave up");
    firstSignal.abort(reason);
    await settle();
    expect(first.error).toBe(reason);
    expect(second).toEqual({});
    expect(opened[0]!.signal.aborted).toBe(false);

    secondSignal.abort();
    await settle();
    expect(second.error).toMatchObject({ name: "AbortError" });
    const flightReason = opened[0]!.signal.reason as DOMException;
    expect(flightReason).toBeInstanceOf(DOMException);
    expect(flightReason).toMatchObject({ name: "AbortError", message: cancelText });
    expect(openSetup).toHaveBeenCalledOnce();

    // A later call opens a fresh sheet.
    const third = outcome(ensureEncryptionKey(client, userId));
    await settle();
    expect(openSetup).toHaveBeenCalledTimes(2);
    hasLocalKey = true;
    opened[1]!.finish(true);
    await settle();
    expect(third).toEqual({ value: "resolved" });
  });

  it("a waiter without a signal keeps the setup going when a waiter with one aborts", async () => {
    const client = {};
    const { openSetup, opened } = sheetOpener();
    register(client, openSetup);
    const leaving = new AbortController();
    const staying = outcome(ensureEncryptionKey(client, userId));
    const left = outcome(ensureEncryptionKey(client, userId, leaving.signal));
    await settle();
    leaving.abort();
    await settle();
    expect(left.error).toBeDefined();
    expect(opened[0]!.signal.aborted).toBe(false);
    hasLocalKey = true;
    opened[0]!.finish(true);
    await settle();
    expect(staying).toEqual({ value: "resolved" });
  });

  it.each([
    ["registering again", (client: object) => register(client, sheetOpener().openSetup)],
    ["removing the registration", (_client: object, remove: () => void) => remove()],
  ])("%s aborts the running setup with the cancellation error", async (_, change) => {
    const client = {};
    const { openSetup, opened } = sheetOpener();
    const remove = register(client, openSetup);
    const waiter = outcome(ensureEncryptionKey(client, userId));
    await settle();
    change(client, remove);
    await settle();
    expect(waiter.error).toBeInstanceOf(DOMException);
    expect(waiter.error).toMatchObject({ name: "AbortError", message: cancelText });
    expect(opened[0]!.signal.aborted).toBe(true);
  });

  it("a registration replaced while the key status is read cancels before the sheet opens", async () => {
    let answer!: (value: { hasLocalKey: boolean }) => void;
    shell().handle("keys_local_status", () => new Promise((resolve) => (answer = resolve)));
    const client = {};
    const { openSetup } = sheetOpener();
    register(client, openSetup);
    const waiter = outcome(ensureEncryptionKey(client, userId));
    await settle();
    const later = sheetOpener();
    register(client, later.openSetup);
    answer({ hasLocalKey: false });
    await settle();
    expect(waiter.error).toMatchObject({ name: "AbortError" });
    expect(openSetup).not.toHaveBeenCalled();
    expect(later.openSetup).not.toHaveBeenCalled();
  });

  it("keeps clients and users apart", async () => {
    const clientA = {};
    const clientB = {};
    const a = sheetOpener();
    const b = sheetOpener();
    register(clientA, a.openSetup);
    register(clientB, b.openSetup);
    void ensureEncryptionKey(clientA, userId).catch(() => {});
    void ensureEncryptionKey(clientB, userId).catch(() => {});
    await settle();
    expect(a.openSetup).toHaveBeenCalledOnce();
    expect(b.openSetup).toHaveBeenCalledOnce();
  });
});
