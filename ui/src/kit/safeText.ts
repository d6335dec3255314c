// Safe display of names and paths that come from the service, the disk or the
// model: characters that reorder or hide text are shown as visible escapes,
// and spaces at the ends of a name are shown as marks.
// Touches: pure logic. Every function is total over any string and never throws.

// Right-to-left and left-to-right marks, embeddings, overrides and isolates.
const bidiControl = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;
const bidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;
// Bidirectional controls, zero-width characters and the tag characters.
const invisible = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069\u200B-\u200D\u2060\uFEFF\u{E0000}-\u{E007F}]/u;
const emoji = /\p{Extended_Pictographic}/u;
// Variation selectors and skin-tone modifiers that may follow an emoji.
const emojiTail = /[\uFE0E\uFE0F\p{Emoji_Modifier}]/u;

const zeroWidthJoiner = "\u200D";
const spaceMark = "\u2420";
const firstStrongIsolate = "\u2068";
const popDirectionalIsolate = "\u2069";
export const ellipsis = "\u2026";

// An escape as produced by `escapeInvisible`; recognised with four to six digits.
export const escapePattern = /\u27E8U\+[0-9A-F]{4,6}\u27E9/u;

export function escapeCodePoint(codePoint: number): string {
  return `\u27E8U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}\u27E9`;
}

export function hasBidiControls(text: string): boolean {
  return bidiControl.test(text);
}

// A joiner is kept only between two emoji, the first possibly followed by
// variation selectors or skin-tone modifiers: that is how family and
// profession emoji are written, and there it hides nothing.
function joinsEmoji(points: readonly string[], index: number): boolean {
  let before = index - 1;
  while (before >= 0 && emojiTail.test(points[before]!)) before -= 1;
  if (before < 0 || !emoji.test(points[before]!)) return false;
  const after = points[index + 1];
  return after !== undefined && emoji.test(after);
}

export function escapeInvisible(text: string): string {
  const points = Array.from(text);
  let out = "";
  points.forEach((point, index) => {
    if (!invisible.test(point) || (point === zeroWidthJoiner && joinsEmoji(points, index))) {
      out += point;
    } else {
      out += escapeCodePoint(point.codePointAt(0)!);
    }
  });
  return out;
}

function markEndSpaces(segment: string): string {
  const leading = /^ */.exec(segment)![0].length;
  if (leading === segment.length) return spaceMark.repeat(leading);
  const trailing = / *$/.exec(segment)![0].length;
  return spaceMark.repeat(leading) + segment.slice(leading, segment.length - trailing) + spaceMark.repeat(trailing);
}

export function safeName(name: string): string {
  return escapeInvisible(name.split("/").map(markEndSpaces).join("/"));
}

// For a name placed inside a sentence: isolated so that it cannot reorder the
// words around it. Never pass the result through `safeName` again.
export function isolatedSafeName(name: string): string {
  return firstStrongIsolate + safeName(name) + popDirectionalIsolate;
}

// Untrusted data serialised for the model: each bidirectional control becomes
// a JSON escape, so the text still decodes to the same value but cannot
// reorder what the model is shown. In valid JSON such a character can stand
// only inside a string, where the escape means the same character.
export function escapeBidiJson(json: string): string {
  return json.replace(bidiControls, (control) => `\\u${control.codePointAt(0)!.toString(16).padStart(4, "0")}`);
}

export interface SplitName {
  base: string;
  ext: string;
}

// The extension is the last dot and 1 to 8 non-space code points after it;
// a leading dot (".profile") starts a name, not an extension.
export function splitExtension(name: string): SplitName {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { base: name, ext: "" };
  const after = name.slice(dot + 1);
  if (!/^\S{1,8}$/u.test(after)) return { base: name, ext: "" };
  return { base: name.slice(0, dot), ext: name.slice(dot) };
}

// The text cut into whole escapes and single code points.
function fitTokens(text: string): string[] {
  return text.match(/\u27E8U\+[0-9A-F]{4,6}\u27E9|[\s\S]/gu) ?? [];
}

// The longest prefix of whole tokens that fits with "…" after it, or the text
// itself when it fits; an escape is never cut in its middle.
export function fitToWidth(text: string, maxWidth: number, measure: (candidate: string) => number): string {
  if (measure(text) <= maxWidth) return text;
  if (measure(ellipsis) > maxWidth) return "";
  const tokens = fitTokens(text);
  let low = 0;
  let high = tokens.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (measure(tokens.slice(0, middle).join("") + ellipsis) <= maxWidth) low = middle;
    else high = middle - 1;
  }
  return tokens.slice(0, low).join("") + ellipsis;
}
