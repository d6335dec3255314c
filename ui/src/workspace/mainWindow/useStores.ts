// The window's reads of the stores it owns.
// Touches: pure React state.
import { useSyncExternalStore } from "react";
import type { Toast, ToastStore } from "../../kit/toasts";
import type { ConflictEntry, ConflictPrompts } from "../../transfers";

export function useToastList(toasts: ToastStore): readonly Toast[] {
  return useSyncExternalStore(toasts.subscribe, toasts.getSnapshot, toasts.getSnapshot);
}

// The first waiting conflict question, the one on screen.
export function useConflict(prompts: ConflictPrompts): ConflictEntry | null {
  const entries = useSyncExternalStore(prompts.subscribe, prompts.getSnapshot, prompts.getSnapshot);
  return entries[0] ?? null;
}
