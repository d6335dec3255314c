import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ApiError, ConfirmationCancelled, MessageError } from "../../api/errors";
import { deferred } from "../../api/testing/deferred";
import { useActionRunner, type RunnerHooks, type WindowAction } from "./useActionRunner";

function setUp(overrides: Partial<RunnerHooks> = {}) {
  const hooks = {
    reload: vi.fn(() => Promise.resolve(null as unknown)),
    refreshUser: vi.fn(() => Promise.resolve()),
    onStart: vi.fn(),
    onError: vi.fn(),
    ...overrides,
  };
  const view = renderHook(() => useActionRunner(hooks));
  const run = (action: WindowAction) => {
    let accepted = false;
    act(() => {
      accepted = view.result.current.run(action);
    });
    return accepted;
  };
  return { hooks, view, run };
}

const settle = () => act(async () => {});

describe("the action runner", () => {
  it("runs one action at a time: others are ignored, an undo or retry waits its turn", async () => {
    const { hooks, view, run } = setUp();
    const first = deferred<void>();
    const ignored = vi.fn(() => Promise.resolve());
    const queued = vi.fn(() => Promise.resolve());
    expect(run({ run: () => first.promise })).toBe(true);
    expect(view.result.current.acting).toBe(true);
    expect(run({ run: ignored })).toBe(false);
    expect(run({ run: queued, queued: true })).toBe(true);
    expect(queued).not.toHaveBeenCalled();

    await act(async () => first.resolve());
    await settle();
    expect(ignored).not.toHaveBeenCalled();
    expect(queued).toHaveBeenCalledTimes(1);
    expect(view.result.current.acting).toBe(false);
    // Every action, the queued one included, is followed by a reload and a refresh of the user.
    expect(hooks.reload).toHaveBeenCalledTimes(2);
    expect(hooks.refreshUser).toHaveBeenCalledTimes(2);
    expect(hooks.onError).not.toHaveBeenCalled();
  });

  it.each([
    ["a refused confirmation", new ConfirmationCancelled()],
    ["an abort", new DOMException("stopped", "AbortError")],
  ])("stays silent about %s but still reloads", async (_case, error) => {
    const { hooks, run } = setUp();
    run({ run: () => Promise.reject(error) });
    await settle();
    expect(hooks.onError).not.toHaveBeenCalled();
    expect(hooks.reload).toHaveBeenCalledTimes(1);
  });

  it("names the lock's end for an archived row, and joins a failed reload to the failure", async () => {
    const reloadFailure = new ApiError(0, "network");
    const onError = vi.fn();
    const { run } = setUp({ reload: vi.fn(() => Promise.resolve(reloadFailure as unknown)), onError });
    run({ run: () => Promise.reject(new ApiError(409, "archive_locked")), lockedUntil: 2_000_000_000 });
    await settle();
    const shown = onError.mock.calls[0]![0] as AggregateError;
    expect(shown).toBeInstanceOf(AggregateError);
    expect(shown.errors[0]).toBeInstanceOf(MessageError);
    expect(shown.errors[1]).toBe(reloadFailure);
  });

  it("shows a failure as it is when the reload went well", async () => {
    const { hooks, run } = setUp();
    const failure = new ApiError(404, "not_found");
    run({ run: () => Promise.reject(failure) });
    await settle();
    expect(hooks.onError).toHaveBeenCalledWith(failure);
    expect(hooks.onStart).toHaveBeenCalledTimes(1);
  });
});
