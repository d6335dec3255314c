// The sheets that other parts of the page open in the main window of one
// signed-in user: the key setup, a help topic, and shares and upload requests
// created elsewhere (by their forms or by the assistant). Each is kept with
// the scope key (user id and token) it was opened under and shown only while
// that scope is current, so that nothing opened for one session shows in the
// next.
// Touches: pure React state.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiClient } from "../../api";
import { registerKeySetup } from "../../keys";
import { onBucketCreated, type BucketCreated } from "../buckets/createBucket";
import { registerHelpOpener, type HelpTopic } from "../help/registry";
import { onShareCreated, type ShareCreated } from "../sharing/createShareLink";

interface Scoped<T> {
  scope: string;
  value: T;
}

interface KeySetupRequest {
  resolve: (completed: boolean) => void;
}

export interface ScopedSheets {
  keySetup: KeySetupRequest | null;
  closeKeySetup: (completed: boolean) => void;
  helpTopic: HelpTopic | null;
  setHelpTopic: (topic: HelpTopic | null) => void;
  createdShare: ShareCreated | null;
  dropCreatedShare: () => void;
  createdBucket: BucketCreated | null;
  dropCreatedBucket: () => void;
}

function current<T>(entry: Scoped<T> | null, scope: string | null): T | null {
  return entry !== null && entry.scope === scope ? entry.value : null;
}

export function useScopedSheets(client: ApiClient, userId: string | null, scope: string | null, onChange: () => void): ScopedSheets {
  const [keySetup, setKeySetup] = useState<Scoped<KeySetupRequest> | null>(null);
  const [help, setHelp] = useState<Scoped<HelpTopic> | null>(null);
  const [shares, setShares] = useState<Scoped<ShareCreated>[]>([]);
  const [buckets, setBuckets] = useState<Scoped<BucketCreated>[]>([]);
  const changed = useRef(onChange);
  changed.current = onChange;

  useEffect(() => {
    if (userId === null || scope === null) return;
    return registerKeySetup(client, userId, (signal) => {
      return new Promise<boolean>((resolve) => {
        const request: KeySetupRequest = {
          resolve: (completed) => {
            signal.removeEventListener("abort", onAbort);
            setKeySetup((shown) => (shown?.value === request ? null : shown));
            resolve(completed);
          },
        };
        const onAbort = () => request.resolve(false);
        if (signal.aborted) return resolve(false);
        signal.addEventListener("abort", onAbort, { once: true });
        setKeySetup({ scope, value: request });
      });
    });
  }, [client, userId, scope]);

  useEffect(() => {
    if (userId === null || scope === null) return;
    return registerHelpOpener(client, userId, (topic: HelpTopic) => setHelp({ scope, value: topic }));
  }, [client, userId, scope]);

  useEffect(() => {
    if (userId === null || scope === null) return;
    const stopShares = onShareCreated(userId, (created) => {
      changed.current();
      setShares((queue) => [...queue, { scope, value: created }]);
    });
    const stopBuckets = onBucketCreated(userId, (created) => {
      changed.current();
      setBuckets((queue) => [...queue, { scope, value: created }]);
    });
    return () => {
      stopShares();
      stopBuckets();
    };
  }, [userId, scope]);

  const closeKeySetup = useCallback((completed: boolean) => keySetup?.value.resolve(completed), [keySetup]);
  const setHelpTopic = useCallback(
    (topic: HelpTopic | null) => setHelp(topic === null || scope === null ? null : { scope, value: topic }),
    [scope],
  );
  const inScope = <T,>(queue: Scoped<T>[]) => queue.filter((entry) => entry.scope === scope);
  const shownShare = inScope(shares)[0] ?? null;
  const shownBucket = shownShare === null ? (inScope(buckets)[0] ?? null) : null;

  return {
    keySetup: current(keySetup, scope),
    closeKeySetup,
    helpTopic: current(help, scope),
    setHelpTopic,
    createdShare: shownShare?.value ?? null,
    dropCreatedShare: () => setShares((queue) => queue.filter((entry) => entry !== shownShare)),
    createdBucket: shownBucket?.value ?? null,
    dropCreatedBucket: () => setBuckets((queue) => queue.filter((entry) => entry !== shownBucket)),
  };
}
