// Local path bookkeeping within one round: paths the model wrote before a
// planned or executed rename are translated to where the item is now.
// Touches: pure logic.
import { AssistantError } from "../errors";

const maxReplacements = 501;

// Whether `path` is `prefix` or lies below it.
export function isAtOrBelow(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(prefix.endsWith("/") ? prefix : `${prefix}/`);
}

// Replaces the longest key that is the path or a folder above it with its
// value, until nothing changes; a cycle of renames ends in
// "assistant_dependency_failed".
export function translate(path: string, map: ReadonlyMap<string, string>): string {
  let current = path;
  for (let replacements = 0; ; ) {
    let best: string | undefined;
    for (const key of map.keys()) {
      if (isAtOrBelow(current, key) && (best === undefined || key.length > best.length)) best = key;
    }
    if (best === undefined) return current;
    const next = map.get(best)! + current.slice(best.length);
    if (next === current) return current;
    replacements += 1;
    if (replacements >= maxReplacements) throw new AssistantError("assistant_dependency_failed");
    current = next;
  }
}

// Whether two paths are the same, or one lies inside the other.
export const overlaps = (a: string, b: string) => isAtOrBelow(a, b) || isAtOrBelow(b, a);
