// Accent-blind matching for the filter field and type-to-select.
// Touches: pure logic.

const combiningMarks = /\p{M}/gu;

// "Żółć" and "zolc" fold alike; "ł" has no decomposition, so it is mapped.
export function foldForSearch(text: string): string {
  return text
    .normalize("NFD")
    .replace(combiningMarks, "")
    .replace(/ł/g, "l")
    .replace(/Ł/g, "L")
    .toLocaleLowerCase("en-US");
}

export interface Searchable {
  readonly id: string;
  readonly name: string;
  readonly description?: string | null;
}

// Folds the filter once; the returned test folds each row.
export function filterMatcher(filter: string): (row: Searchable) => boolean {
  const needle = foldForSearch(filter.trim());
  if (needle === "") return () => true;
  return (row) =>
    foldForSearch(row.name).includes(needle) ||
    (typeof row.description === "string" && foldForSearch(row.description).includes(needle));
}

export function filterRows<T extends Searchable>(rows: readonly T[], filter: string): readonly T[] {
  const matches = filterMatcher(filter);
  return rows.filter(matches);
}

// Keys typed within this time of the previous one extend the search.
export const TYPE_TO_SELECT_PAUSE_MS = 900;

export interface TypeBuffer {
  readonly text: string;
  readonly at: number;
}

export const emptyTypeBuffer: TypeBuffer = { text: "", at: Number.NEGATIVE_INFINITY };

export function typeIntoBuffer(buffer: TypeBuffer, char: string, now: number): TypeBuffer {
  const continues = now - buffer.at < TYPE_TO_SELECT_PAUSE_MS;
  return { text: continues ? buffer.text + char : char, at: now };
}

// The first row from the lead on (wrapping once) whose folded name starts
// with the folded buffer; null when none does.
export function typeToSelectMatch(
  rows: readonly Searchable[],
  lead: string | null,
  text: string,
): string | null {
  if (rows.length === 0) return null;
  const needle = foldForSearch(text);
  const start = Math.max(0, lead === null ? 0 : rows.findIndex((row) => row.id === lead));
  for (let step = 0; step < rows.length; step += 1) {
    const row = rows[(start + step) % rows.length]!;
    if (foldForSearch(row.name).startsWith(needle)) return row.id;
  }
  return null;
}
