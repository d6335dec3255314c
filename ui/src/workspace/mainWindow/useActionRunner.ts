// The main window's action runner: one file action at a time. A new action
// while one runs is ignored, except the undo of a move to the trash, the
// retry of a transfer and the upload of dropped files, which wait their turn. After every action, failed or
// not, the place is reloaded and the user record refreshed.
// Touches: pure React state.
import { useCallback, useRef, useState } from "react";
import { ConfirmationCancelled } from "../../api/errors";
import { archiveLockedError } from "../../i18n";

export interface WindowAction {
  run: () => Promise<unknown>;
  // An undo of a move to the trash, a transfer retry or dropped files:
  // queued, not ignored.
  queued?: boolean;
  // The lock end of the row the action names, for the archive-lock message.
  lockedUntil?: number | null;
}

export interface RunnerHooks {
  // Resolves with the failure of the reload, or null.
  reload: () => Promise<unknown>;
  refreshUser: () => Promise<unknown>;
  // Before the action: clears the banner and the context menu.
  onStart: () => void;
  onError: (error: unknown) => void;
}

export interface ActionRunner {
  acting: boolean;
  // false when the action was ignored because another one runs.
  run: (action: WindowAction) => boolean;
}

function isSilent(error: unknown): boolean {
  // An abort may be a DOMException, which is not always an Error.
  return error instanceof ConfirmationCancelled || (error as { name?: unknown } | null)?.name === "AbortError";
}

export function useActionRunner(hooks: RunnerHooks): ActionRunner {
  const [acting, setActing] = useState(false);
  const busy = useRef(false);
  const queue = useRef<WindowAction[]>([]);
  const latest = useRef(hooks);
  latest.current = hooks;

  const execute = useCallback(async (action: WindowAction): Promise<void> => {
    const { reload, refreshUser, onStart, onError } = latest.current;
    busy.current = true;
    setActing(true);
    onStart();
    let failure: unknown = null;
    try {
      await action.run();
    } catch (error) {
      if (!isSilent(error)) failure = archiveLockedError(error, action.lockedUntil ?? null);
    }
    const [reloadFailure] = await Promise.all([
      reload().catch((error: unknown) => error),
      refreshUser().catch((error: unknown) => {
        console.warn("user_refresh_failed");
        return error;
      }),
    ]);
    if (failure !== null) {
      onError(reloadFailure ? new AggregateError([failure, reloadFailure], errorText(failure)) : failure);
    }
    busy.current = false;
    setActing(false);
    const next = queue.current.shift();
    if (next) void execute(next);
  }, []);

  const run = useCallback(
    (action: WindowAction) => {
      if (busy.current) {
        if (!action.queued) return false;
        queue.current.push(action);
        return true;
      }
      void execute(action);
      return true;
    },
    [execute],
  );

  return { acting, run };
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
