// The name rules of the assistant's file actions: which names are valid,
// the numbered variants tried on a conflict, and when a new name changes
// what kind of item the file manager sees (its extension).
// Touches: pure logic.
import { itemNameSchema } from "../../api/fields";
import { copyName } from "../../transfers/names";
import { utf8Length } from "../utf8";

const bidiControls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/u;
const maxNameBytes = 255;

// Valid for the service and safe on disk: no hidden names, no separators of
// other systems, no characters that reorder what is shown.
export function validItemName(name: string, checkBytes = false): boolean {
  const parsed = itemNameSchema.safeParse(name);
  if (!parsed.success) return false;
  const composed = parsed.data;
  if (bidiControls.test(composed) || composed.startsWith(".") || /[\\:]/.test(composed)) return false;
  return !checkBytes || utf8Length(composed) <= maxNameBytes;
}

function splitExtension(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? { base: name.slice(0, dot), extension: name.slice(dot) } : { base: name, extension: "" };
}

// "b.txt" for n = 2 is "b (2).txt"; the base loses code points from its end
// until the result is valid; an empty base gives no variant.
export function numberedVariant(name: string, n: number, checkBytes = false): string | null {
  const { extension } = splitExtension(name);
  let base = [...splitExtension(name).base];
  while (base.length > 0) {
    const candidate = variantOf(base.join(""), extension, n);
    if (candidate !== null && validItemName(candidate, checkBytes)) return candidate;
    base = base.slice(0, -1);
  }
  return null;
}

function variantOf(base: string, extension: string, n: number): string | null {
  try {
    return copyName(base + extension, n);
  } catch {
    // copyName refuses names it cannot fit; the caller shortens the base.
    return null;
  }
}

// The name first, then its numbered variants 2, 3, ... up to `limit` tries.
export function* nameCandidates(name: string, limit: number, checkBytes = false): Generator<string> {
  yield name;
  for (let n = 2; n <= limit; n++) {
    const variant = numberedVariant(name, n, checkBytes);
    if (variant !== null) yield variant;
  }
}

const packageExtensions = new Set([
  "app",
  "photoslibrary",
  "bundle",
  "framework",
  "pkg",
  "logicx",
  "band",
  "fcpbundle",
  "imovielibrary",
  "musiclibrary",
  "sparsebundle",
  "rtfd",
  "key",
  "pages",
  "numbers",
  "xcodeproj",
  "xcworkspace",
]);

// A file whose extension changes, or a folder that would become a package.
export function extensionChangeNeedsApproval(oldName: string, newName: string, isFolder: boolean): boolean {
  if (isFolder) {
    const dot = newName.lastIndexOf(".");
    return dot >= 0 && packageExtensions.has(newName.slice(dot + 1).toLowerCase());
  }
  return splitExtension(oldName).extension !== splitExtension(newName).extension;
}

// The form in which two names conflict.
export const nameKey = (name: string) => name.normalize("NFC").toLowerCase();
