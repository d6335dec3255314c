// Tells the user when the service has been slow to answer: the status is set
// once any request of the API client has been pending for five seconds and is
// cleared when no such slow request is left.
// Touches: pure logic and timers; `useConnectionStatus` is a React hook.
import { useSyncExternalStore } from "react";
import { catalogue } from "../i18n/catalogue";

export interface ConnectionStatus {
  // Read at display time, so it follows the active language.
  message: () => string;
  tone: "warning";
}

type Listener = () => void;

function createStatusStore() {
  let snapshot: ConnectionStatus | null = null;
  const listeners = new Set<Listener>();
  const get = () => snapshot;
  return {
    get,
    getSnapshot: get,
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // Every listener hears every set, also of an unchanged value.
    set(value: ConnectionStatus | null): void {
      snapshot = value;
      for (const listener of [...listeners]) listener();
    },
  };
}

export const connectionStatusStore = createStatusStore();

export const slowRequestAfterMs = 5000;

const slowRequests = new Set<symbol>();

function retryingStatus(): ConnectionStatus {
  return { message: () => catalogue().connection.retrying, tone: "warning" };
}

// Starts watching one logical request (all of its attempts together); the
// returned function ends the watch and must be called however the request ends.
export function trackPendingRequest(): () => void {
  const token = Symbol("request");
  const timer = setTimeout(() => {
    slowRequests.add(token);
    connectionStatusStore.set(retryingStatus());
  }, slowRequestAfterMs);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    if (slowRequests.delete(token) && slowRequests.size === 0) connectionStatusStore.set(null);
  };
}

export function useConnectionStatus(): ConnectionStatus | null {
  return useSyncExternalStore(connectionStatusStore.subscribe, connectionStatusStore.get, connectionStatusStore.get);
}
