// The rules for a name typed into any dialog that names an item, the first
// free name for a new one, and the part of a name an edit field selects.
// Touches: pure logic.

// Each result is also the key of its message in the catalogue's `names`.
export type NameProblem = "empty" | "tooLong" | "reserved" | "invalidCharacters" | "taken";

export const MAX_NAME_CODE_POINTS = 255;

// Bidirectional controls can make a name read differently from what it is;
// slashes and control characters break paths and logs.
const forbidden = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C/\\]|\p{Cc}/u;

const nfc = (text: string) => text.normalize("NFC");

// Checks the NFC form of the value; null when the name may be used. The
// item's own name, in whatever normal form, is never "taken".
export function validateName(value: string, siblings: Iterable<string>, current?: string): NameProblem | null {
  const name = nfc(value);
  if (name.trim() === "") return "empty";
  if ([...name].length > MAX_NAME_CODE_POINTS) return "tooLong";
  if (name === "." || name === "..") return "reserved";
  if (forbidden.test(name)) return "invalidCharacters";
  if (current !== undefined && nfc(current) === name) return null;
  for (const sibling of siblings) if (nfc(sibling) === name) return "taken";
  return null;
}

// What is sent for an accepted name.
export const acceptedName = nfc;

// The base, or the base followed by " 2", " 3", … that no sibling bears.
export function freeName(base: string, siblings: Iterable<string>): string {
  const taken = new Set(Array.from(siblings, nfc));
  if (!taken.has(nfc(base))) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base} ${n}`;
    if (!taken.has(nfc(candidate))) return candidate;
  }
}

// A file's name up to its last dot, so that typing keeps the extension; the
// whole name for folders and for names like ".env".
export function nameSelectionEnd(name: string, kind: "file" | "folder"): number {
  const dot = name.lastIndexOf(".");
  return kind === "file" && dot > 0 ? dot : name.length;
}
