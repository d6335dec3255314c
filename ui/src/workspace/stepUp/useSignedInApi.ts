// The signed-in window's service client: a request the service refuses
// until the user confirms again waits for one confirmation dialog, shared by
// every request that needs it meanwhile.
// Touches: timers; the service through the client.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ApiClient, serviceApiBaseUrl } from "../../api";

const maxTimerDelay = 2_147_483_647;

export interface SignedInApi {
  api: ApiClient;
  rawApi: ApiClient;
  open: boolean;
  // Closes the dialog: the validity end when the user confirmed, else null.
  close: (validUntil: number | null) => void;
  validUntil: number | null;
  setValidUntil: (validUntil: number | null) => void;
}

export function useSignedInApi(token: string): SignedInApi {
  const [open, setOpen] = useState(false);
  const [validUntil, setValidUntil] = useState<number | null>(null);
  const waiting = useRef<((confirmed: boolean) => void)[]>([]);

  const requester = useCallback(
    () =>
      new Promise<boolean>((resolve) => {
        waiting.current.push(resolve);
        if (waiting.current.length === 1) {
          setValidUntil(null);
          setOpen(true);
        }
      }),
    [],
  );

  const settle = useCallback((confirmed: boolean) => {
    const answered = waiting.current;
    waiting.current = [];
    for (const resolve of answered) resolve(confirmed);
  }, []);

  const close = useCallback(
    (until: number | null) => {
      setOpen(false);
      setValidUntil(until);
      settle(until !== null);
    },
    [settle],
  );

  useEffect(() => () => settle(false), [settle]);

  useEffect(() => {
    if (validUntil === null) return;
    const timer = setTimeout(() => setValidUntil(null), Math.min(maxTimerDelay, Math.max(0, validUntil - Date.now())));
    return () => clearTimeout(timer);
  }, [validUntil]);

  const api = useMemo(() => new ApiClient(serviceApiBaseUrl, token, requester), [token, requester]);
  const rawApi = useMemo(() => new ApiClient(serviceApiBaseUrl, token), [token]);
  return { api, rawApi, open, close, validUntil, setValidUntil };
}
