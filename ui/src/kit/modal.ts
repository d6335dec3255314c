// Page-wide record of open modal interactions (a native dialog, a wait for a
// native grant), so that the page being hidden behind such a dialog does not
// close the interface that opened it.
// Touches: DOM (document visibility) and module state shared by the page.
import { useEffect, useRef } from "react";

const openTokens = new Set<symbol>();
const closeListeners = new Set<() => void>();

// Marks one modal interaction as open; the returned release works once.
export function registerModal(): () => void {
  const token = Symbol("modal");
  openTokens.add(token);
  return () => {
    if (!openTokens.delete(token)) return;
    for (const listener of [...closeListeners]) listener();
  };
}

export function isModalOpen(): boolean {
  return openTokens.size > 0;
}

export function onModalClose(listener: () => void): () => void {
  const entry = () => listener();
  closeListeners.add(entry);
  return () => {
    closeListeners.delete(entry);
  };
}

// Runs the newest callback when the page is hidden and no modal interaction
// is open: on a visibility change, and again when a modal interaction ends.
export function useWhenHidden(callback: () => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    const check = () => {
      if (document.visibilityState === "hidden" && !isModalOpen()) latest.current();
    };
    document.addEventListener("visibilitychange", check);
    const stopListening = onModalClose(check);
    return () => {
      document.removeEventListener("visibilitychange", check);
      stopListening();
    };
  }, []);
}
