// The one shape of the page's stores: a snapshot that is replaced, never
// changed in place, and listeners told of every replacement, read by
// components through useSyncExternalStore (subscribe, getSnapshot).
// Touches: pure logic.

export type Listener = () => void;

export interface ReadableStore<T> {
  subscribe(listener: Listener): () => void;
  getSnapshot(): T;
}

export interface Store<T> extends ReadableStore<T> {
  // Replaces the snapshot and tells every listener, also when the value is
  // the same one.
  set(value: T): void;
  // Forgets every listener (a store that is being disposed).
  clear(): void;
}

export function createStore<T>(initial: T): Store<T> {
  let snapshot = initial;
  const listeners = new Set<Listener>();
  return {
    getSnapshot: () => snapshot,
    // A function subscribed twice is one listener: it is told once.
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    set(value) {
      snapshot = value;
      for (const listener of [...listeners]) listener();
    },
    clear() {
      listeners.clear();
    },
  };
}
