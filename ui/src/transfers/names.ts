// The name of a numbered copy: "Report.pdf" -> "Report (2).pdf", and
// "Report (2).pdf" -> "Report (3).pdf".
// Touches: pure logic.

const maxNameBytes = 255;
const encoder = new TextEncoder();

const utf8Length = (text: string) => encoder.encode(text).length;

// A base ending in " (k)", k a number without leading zeros.
const numbered = /^(.*) \((0|[1-9][0-9]*)\)$/s;

function splitName(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf(".");
  // A name that begins with its only dot (".env") has no extension.
  return dot > 0 ? { base: name.slice(0, dot), extension: name.slice(dot) } : { base: name, extension: "" };
}

// The longest prefix of whole code points that fits in `bytes` UTF-8 bytes.
function cutToBytes(text: string, bytes: number): string {
  let used = 0;
  let end = 0;
  for (const codePoint of text) {
    const size = utf8Length(codePoint);
    if (used + size > bytes) break;
    used += size;
    end += codePoint.length;
  }
  return text.slice(0, end);
}

// The name of the n-th numbered copy (callers use n >= 2). The base is cut,
// whole code points at a time, so that the name takes at most 255 bytes.
export function copyName(name: string, n: number): string {
  if (!Number.isSafeInteger(n) || n < 1) throw new Error("invalid_file_name");
  const { base, extension } = splitName(name);
  const match = numbered.exec(base);
  // Big integers: a number of any length continues without overflow.
  const number = match ? BigInt(match[2]!) + BigInt(n) - 1n : BigInt(n);
  const stem = match ? match[1]! : base;
  const suffix = ` (${number})`;
  const room = maxNameBytes - utf8Length(suffix) - utf8Length(extension);
  if (room < 1) throw new Error("invalid_file_name");
  const cut = cutToBytes(stem, room);
  if (cut === "") throw new Error("invalid_file_name");
  return cut + suffix + extension;
}
