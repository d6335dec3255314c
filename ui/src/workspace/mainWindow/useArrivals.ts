// New files in the user's upload requests: polled when the window mounts for
// a user and session and whenever it gains focus, one poll at a time; each
// request that received files gets a toast that leads to the buckets view.
// Touches: DOM (window focus events); the service through the client.
import { useEffect, useRef } from "react";
import type { ApiClient } from "../../api";
import { ReceiptCounter } from "../../assistant/receiptCounter";
import { catalogue } from "../../i18n";
import type { ToastStore } from "../../kit/toasts";

interface ArrivalOptions {
  client: ApiClient;
  // The user id and token joined; null while signed out.
  scope: string | null;
  toasts: ToastStore;
  onBuckets: () => void;
  // Reloads the place and refreshes the user record.
  onArrived: () => void;
}

export function useArrivals({ client, scope, toasts, onBuckets, onArrived }: ArrivalOptions): void {
  const counter = useRef(new ReceiptCounter());
  const latest = useRef({ toasts, onBuckets, onArrived });
  latest.current = { toasts, onBuckets, onArrived };

  useEffect(() => {
    if (scope === null) return;
    const controller = new AbortController();
    let polling = false;
    const poll = () => {
      if (polling) return;
      polling = true;
      client
        .withOptions({ signal: controller.signal, retries: 0 })
        .listUploadRequests()
        .then(({ requests }) => {
          if (controller.signal.aborted) return;
          const receipts = counter.current.update(scope, requests);
          const { toasts: store, onBuckets: go, onArrived: arrived } = latest.current;
          for (const receipt of receipts) {
            store.show({
              tone: "info",
              message: () => catalogue().buckets.arrivals(receipt.title, receipt.count),
              action: { label: () => catalogue().buckets.global, run: go },
            });
          }
          if (receipts.length > 0) arrived();
        })
        .catch(() => {
          if (!controller.signal.aborted) console.warn(catalogue().buckets.pollFailed);
        })
        .finally(() => {
          polling = false;
        });
    };
    poll();
    window.addEventListener("focus", poll);
    return () => {
      window.removeEventListener("focus", poll);
      controller.abort();
    };
  }, [client, scope]);
}
