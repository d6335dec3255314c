// Walks a catalogue tree and describes every entry: its path, whether it is a
// group or a value, the kind of value and, for a function, how many
// parameters it declares. The catalogue tests compare the two languages'
// descriptions and count keys and values with it.
// Touches: pure logic.

export type EntryKind = "group" | "text" | "function" | "list" | "phrase";

export interface TreeEntry {
  path: string;
  kind: EntryKind;
  arity?: number;
}

function isGroup(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function kindOf(value: unknown, phrases: ReadonlySet<unknown>): EntryKind {
  if (phrases.has(value)) return "phrase";
  if (typeof value === "string") return "text";
  if (typeof value === "function") return "function";
  if (Array.isArray(value)) return "list";
  if (isGroup(value)) return "group";
  throw new Error(`unexpected catalogue value of type ${typeof value}`);
}

// Every entry below `tree`, depth first in key order. A shared phrase (one of
// `phrases`, compared by identity) is a single value even when it is a table.
export function describeTree(tree: object, phrases: ReadonlySet<unknown> = new Set(), prefix = ""): TreeEntry[] {
  const entries: TreeEntry[] = [];
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix === "" ? key : `${prefix}.${key}`;
    const kind = kindOf(value, phrases);
    entries.push(kind === "function" ? { path, kind, arity: (value as () => unknown).length } : { path, kind });
    if (kind === "group") entries.push(...describeTree(value as object, phrases, path));
  }
  return entries;
}

// Keys standing directly in a section, and values anywhere below it.
export function countSection(section: object, phrases: ReadonlySet<unknown> = new Set()): { keys: number; values: number } {
  const entries = describeTree(section, phrases);
  return {
    keys: Object.keys(section).length,
    values: entries.filter((entry) => entry.kind !== "group").length,
  };
}
