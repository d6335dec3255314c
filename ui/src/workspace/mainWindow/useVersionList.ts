// The paged loading and the one-at-a-time operations shared by the two
// version lists: each load aborts the one before and only the newest
// applies; the window's focus reloads while no operation runs; a running
// operation can be stopped.
// Touches: DOM (window focus); the service through the loader given.
import { useCallback, useEffect, useRef, useState } from "react";
import { ConfirmationCancelled } from "../../api/errors";

export interface VersionPage<V> {
  versions: V[];
  nextCursor: string | null;
}

export type PageLoader<V> = (cursor: string | null, signal: AbortSignal) => Promise<VersionPage<V>>;

export type OperationOutcome = { kind: "done"; text: string } | { kind: "stopped" } | { kind: "error"; error: unknown };

export interface VersionList<V> {
  versions: V[];
  nextCursor: string | null;
  loading: boolean;
  loaded: boolean;
  error: unknown;
  busy: boolean;
  // The last operation's result text, or the stopped note.
  outcome: OperationOutcome | null;
  load: (cursor?: string | null) => void;
  // Runs one operation and shows `text` when it completes; ignored (false)
  // while another runs or a load runs. True when it completed unstopped.
  operate: (body: (signal: AbortSignal) => Promise<void>, text: string) => Promise<boolean>;
  stop: () => void;
}

const isAbort = (error: unknown) => (error as { name?: unknown } | null)?.name === "AbortError";

export function useVersionList<V>(loadPage: PageLoader<V>): VersionList<V> {
  const [versions, setVersions] = useState<V[]>([]);
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<OperationOutcome | null>(null);
  const generation = useRef(0);
  const loadController = useRef<AbortController | null>(null);
  const operation = useRef<AbortController | null>(null);
  const loadingNow = useRef(false);
  const latest = useRef(loadPage);
  latest.current = loadPage;

  const load = useCallback((cursor: string | null = null) => {
    const current = ++generation.current;
    loadController.current?.abort();
    const controller = new AbortController();
    loadController.current = controller;
    loadingNow.current = true;
    setLoading(true);
    setError(null);
    latest
      .current(cursor, controller.signal)
      .then((page) => {
        if (current !== generation.current || controller.signal.aborted) return;
        setVersions((shown) => (cursor === null ? page.versions : [...shown, ...page.versions]));
        setNextCursor(page.nextCursor);
        setLoaded(true);
      })
      .catch((failure: unknown) => {
        if (current !== generation.current || controller.signal.aborted || isAbort(failure)) return;
        setError(failure);
      })
      .finally(() => {
        if (current !== generation.current) return;
        loadingNow.current = false;
        setLoading(false);
      });
  }, []);

  useEffect(() => {
    const onFocus = () => {
      if (operation.current === null) load();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      generation.current += 1;
      loadController.current?.abort();
      operation.current?.abort();
    };
  }, [load]);

  const operate = useCallback(async (body: (signal: AbortSignal) => Promise<void>, text: string) => {
    if (operation.current !== null || loadingNow.current) return false;
    const controller = new AbortController();
    operation.current = controller;
    setBusy(true);
    setError(null);
    setOutcome(null);
    let completed = false;
    try {
      await body(controller.signal);
      completed = !controller.signal.aborted;
      setOutcome(completed ? { kind: "done", text } : { kind: "stopped" });
    } catch (failure) {
      if (controller.signal.aborted || isAbort(failure)) setOutcome({ kind: "stopped" });
      else if (!(failure instanceof ConfirmationCancelled)) setOutcome({ kind: "error", error: failure });
    } finally {
      operation.current = null;
      setBusy(false);
    }
    return completed;
  }, []);

  const stop = useCallback(() => operation.current?.abort(), []);

  return { versions, nextCursor, loading, loaded, error, busy, outcome, load, operate, stop };
}
