// The state of a list of public links that the user can revoke: loading,
// reloading when the window regains focus, one revoke at a time, and a
// revoked link shown revoked at once and in every later load.
// Touches: DOM (the window's focus event).
import { useCallback, useEffect, useRef, useState } from "react";

export interface LinkEntry {
  publicRef: string;
  state: string;
  revokedAt: number | null;
}

export interface LinkList<T extends LinkEntry> {
  entries: T[];
  loading: boolean;
  mutating: boolean;
  error: unknown;
  revokeError: unknown;
  clearRevokeError: () => void;
  refresh: () => Promise<void>;
  revoke: (publicRef: string) => Promise<boolean>;
}

export function useLinkList<T extends LinkEntry>(
  load: () => Promise<T[]>,
  revoke: (publicRef: string) => Promise<unknown>,
  reloadKey: unknown = 0,
): LinkList<T> {
  const [entries, setEntries] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [mutating, setMutating] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [revokeError, setRevokeError] = useState<unknown>(null);
  // Every load and every revoke takes a new generation; only a load whose
  // generation is still the newest may apply its result.
  const generation = useRef(0);
  const revoking = useRef(false);
  const mounted = useRef(false);
  const revoked = useRef(new Set<string>());
  const latest = useRef({ load, revoke });
  latest.current = { load, revoke };

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    const current = () => mounted.current && generation.current === mine;
    setLoading(true);
    setError(null);
    try {
      const list = await latest.current.load();
      if (!current()) return;
      setEntries(list.map((entry) => (revoked.current.has(entry.publicRef) ? { ...entry, state: "revoked" } : entry)));
    } catch (failure) {
      if (current()) setError(failure);
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const onFocus = () => {
      if (!revoking.current) void refresh();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      generation.current += 1;
      window.removeEventListener("focus", onFocus);
    };
  }, [load, reloadKey, refresh]);

  const revokeLink = useCallback(
    async (publicRef: string) => {
      if (revoking.current) return false;
      revoking.current = true;
      const mine = ++generation.current;
      setMutating(true);
      setRevokeError(null);
      try {
        await latest.current.revoke(publicRef);
        if (!mounted.current) return false;
        revoked.current.add(publicRef);
        const revokedAt = Date.now();
        setEntries((list) =>
          list.map((entry) => (entry.publicRef === publicRef ? { ...entry, state: "revoked", revokedAt } : entry)),
        );
        void refresh();
        return true;
      } catch (failure) {
        if (!mounted.current) return false;
        setRevokeError(failure);
        // The revoke dropped any load that was running and starts none of its
        // own; unless a newer load has begun since, nothing else will clear
        // `loading`.
        if (generation.current === mine) setLoading(false);
        return false;
      } finally {
        revoking.current = false;
        if (mounted.current) setMutating(false);
      }
    },
    [refresh],
  );

  const clearRevokeError = useCallback(() => setRevokeError(null), []);

  return { entries, loading, mutating, error, revokeError, clearRevokeError, refresh, revoke: revokeLink };
}
