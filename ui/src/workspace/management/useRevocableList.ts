// The state of a short list of links shown beside a file or folder: loaded
// page by page, again on window focus and when the revision changes, each
// revoked after an inline confirmation and the list then reloaded. Only the
// newest load may apply its answer.
// Touches: DOM (the window's focus event).
import { useCallback, useEffect, useRef, useState } from "react";

export interface LinkPage<T> {
  entries: T[];
  nextCursor: string | null;
}

export function useRevocableList<T>(
  fetchPage: (after: string | null) => Promise<LinkPage<T>>,
  revokeLink: (publicRef: string) => Promise<unknown>,
  revision: unknown,
) {
  const [entries, setEntries] = useState<T[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [revoking, setRevoking] = useState(false);
  const generation = useRef(0);

  const load = useCallback(
    async (after: string | null) => {
      const mine = ++generation.current;
      setLoading(true);
      setError(null);
      try {
        const page = await fetchPage(after);
        if (generation.current !== mine) return;
        setEntries((list) => (after === null ? page.entries : [...list, ...page.entries]));
        setCursor(page.nextCursor);
        setLoaded(true);
      } catch (failure) {
        if (generation.current === mine) setError(failure);
      } finally {
        if (generation.current === mine) setLoading(false);
      }
    },
    [fetchPage],
  );

  useEffect(() => {
    void load(null);
    const onFocus = () => void load(null);
    window.addEventListener("focus", onFocus);
    return () => {
      generation.current += 1;
      window.removeEventListener("focus", onFocus);
    };
  }, [load, revision]);

  const revoke = async (publicRef: string) => {
    setRevoking(true);
    setError(null);
    try {
      await revokeLink(publicRef);
      setConfirming(null);
      await load(null);
    } catch (failure) {
      setError(failure);
    } finally {
      setRevoking(false);
    }
  };

  return { entries, cursor, loading, loaded, error, confirming, setConfirming, revoking, load, revoke };
}
