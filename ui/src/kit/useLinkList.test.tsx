import { act, renderHook } from "@testing-library/react";
import { useLinkList, type LinkEntry } from "./useLinkList";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const active = (publicRef: string): LinkEntry => ({ publicRef, state: "active", revokedAt: null });

// A loader whose every call waits for the test to answer it.
function scriptedLoader() {
  const calls: Deferred<LinkEntry[]>[] = [];
  const load = vi.fn(() => {
    const call = deferred<LinkEntry[]>();
    calls.push(call);
    return call.promise;
  });
  return { load, calls };
}

async function settle(action: () => void | Promise<unknown>) {
  await act(async () => {
    await action();
  });
}

describe("useLinkList", () => {
  it("loads on mount and keeps a load failure as a value", async () => {
    const { load, calls } = scriptedLoader();
    const { result } = renderHook(() => useLinkList(load, vi.fn()));
    expect(result.current.loading).toBe(true);
    await settle(() => calls[0]!.resolve([active("a")]));
    expect(result.current.entries).toEqual([active("a")]);
    expect(result.current.loading).toBe(false);

    const failure = new Error("network");
    act(() => void result.current.refresh());
    await settle(() => calls[1]!.reject(failure));
    expect(result.current.error).toBe(failure);
    expect(result.current.entries).toEqual([active("a")]);
    expect(result.current.loading).toBe(false);
  });

  it("applies only the newest of overlapping loads", async () => {
    const { load, calls } = scriptedLoader();
    const { result } = renderHook(() => useLinkList(load, vi.fn()));
    act(() => void result.current.refresh());
    await settle(() => calls[1]!.resolve([active("new")]));
    await settle(() => calls[0]!.resolve([active("old")]));
    expect(result.current.entries).toEqual([active("new")]);
  });

  it("drops a load overtaken by a revoke, shows the link revoked at once and keeps it so", async () => {
    const { load, calls } = scriptedLoader();
    const revoke = vi.fn(() => Promise.resolve());
    const { result } = renderHook(() => useLinkList(load, revoke));
    await settle(() => calls[0]!.resolve([active("a"), active("b")]));

    act(() => window.dispatchEvent(new Event("focus")));
    expect(load).toHaveBeenCalledTimes(2);
    let revoked: boolean | undefined;
    await settle(async () => {
      revoked = await result.current.revoke("a");
    });
    expect(revoked).toBe(true);
    expect(result.current.entries[0]!.state).toBe("revoked");
    expect(typeof result.current.entries[0]!.revokedAt).toBe("number");
    expect(load).toHaveBeenCalledTimes(3);

    // The overtaken load answers late with stale data: ignored.
    await settle(() => calls[1]!.resolve([active("stale")]));
    expect(result.current.entries.map((entry) => entry.publicRef)).toEqual(["a", "b"]);
    // The fresh load still reports the link active: it stays revoked.
    await settle(() => calls[2]!.resolve([active("a"), active("b")]));
    expect(result.current.entries.map((entry) => entry.state)).toEqual(["revoked", "active"]);
    expect(result.current.loading).toBe(false);
  });

  it("runs one revoke at a time and does not reload on focus meanwhile", async () => {
    const { load, calls } = scriptedLoader();
    const pending = deferred<void>();
    const revoke = vi.fn(() => pending.promise);
    const { result } = renderHook(() => useLinkList(load, revoke));
    await settle(() => calls[0]!.resolve([active("a"), active("b")]));

    let first!: Promise<boolean>;
    act(() => {
      first = result.current.revoke("a");
    });
    expect(result.current.mutating).toBe(true);
    let second: boolean | undefined;
    await settle(async () => {
      second = await result.current.revoke("b");
    });
    expect(second).toBe(false);
    expect(revoke).toHaveBeenCalledTimes(1);
    act(() => window.dispatchEvent(new Event("focus")));
    expect(load).toHaveBeenCalledTimes(1);

    await settle(async () => {
      pending.resolve();
      await first;
    });
    expect(result.current.mutating).toBe(false);
  });

  it("keeps a failed revoke as a value, leaves the list, and clears loading of the load it overtook", async () => {
    const { load, calls } = scriptedLoader();
    const failure = new Error("forbidden");
    const revoke = vi.fn(() => Promise.reject(failure));
    const { result } = renderHook(() => useLinkList(load, revoke));
    await settle(() => calls[0]!.resolve([active("a")]));

    act(() => void result.current.refresh());
    expect(result.current.loading).toBe(true);
    let revoked: boolean | undefined;
    await settle(async () => {
      revoked = await result.current.revoke("a");
    });
    expect(revoked).toBe(false);
    expect(result.current.revokeError).toBe(failure);
    expect(result.current.entries).toEqual([active("a")]);
    expect(result.current.loading).toBe(false);
    expect(result.current.mutating).toBe(false);
    expect(load).toHaveBeenCalledTimes(2);

    await settle(() => calls[1]!.resolve([]));
    expect(result.current.entries).toEqual([active("a")]);
    act(() => result.current.clearRevokeError());
    expect(result.current.revokeError).toBeNull();
  });

  it("leaves loading to a load started during a revoke that then fails", async () => {
    const { load, calls } = scriptedLoader();
    const pending = deferred<void>();
    const { result } = renderHook(() => useLinkList(load, () => pending.promise));
    await settle(() => calls[0]!.resolve([active("a")]));

    let revoking!: Promise<boolean>;
    act(() => {
      revoking = result.current.revoke("a");
    });
    act(() => void result.current.refresh());
    await settle(async () => {
      pending.reject(new Error("x"));
      await revoking;
    });
    expect(result.current.loading).toBe(true);
    await settle(() => calls[1]!.resolve([active("a"), active("b")]));
    expect(result.current.loading).toBe(false);
    expect(result.current.entries).toHaveLength(2);
  });

  it("returns false and changes nothing when a revoke ends after the list has gone", async () => {
    const { load, calls } = scriptedLoader();
    const pending = deferred<void>();
    const { result, unmount } = renderHook(() => useLinkList(load, () => pending.promise));
    await settle(() => calls[0]!.resolve([active("a")]));
    let revoking!: Promise<boolean>;
    act(() => {
      revoking = result.current.revoke("a");
    });
    const before = result.current;
    unmount();
    pending.resolve();
    expect(await revoking).toBe(false);
    expect(result.current).toBe(before);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("reloads when the reload key or the loader changes", () => {
    const { load, calls } = scriptedLoader();
    const { rerender } = renderHook(({ key }) => useLinkList(load, vi.fn(), key), { initialProps: { key: 0 } });
    rerender({ key: 1 });
    expect(load).toHaveBeenCalledTimes(2);
    const other = scriptedLoader();
    const hook = renderHook(({ loader }) => useLinkList(loader, vi.fn()), { initialProps: { loader: load } });
    hook.rerender({ loader: other.load });
    expect(other.load).toHaveBeenCalledTimes(1);
    expect(calls).toHaveLength(3);
  });
});
