// Tells the user when the service has been slow to answer: the status is set
// once any request of the API client has been pending for five seconds and is
// cleared when no such slow request is left.
// Touches: pure logic and timers; `useConnectionStatus` is a React hook.
import { useSyncExternalStore } from "react";
import { catalogue } from "../i18n/catalogue";
import { createStore } from "../kit/store";

export interface ConnectionStatus {
  // Read at display time, so it follows the active language.
  message: () => string;
  tone: "warning";
}

const statusStore = createStore<ConnectionStatus | null>(null);

// Every listener hears every set, also of an unchanged value.
export const connectionStatusStore = {
  get: statusStore.getSnapshot,
  getSnapshot: statusStore.getSnapshot,
  subscribe: statusStore.subscribe,
  set: statusStore.set,
};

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
