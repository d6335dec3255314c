// Release notes of an offered update: the texts in both languages from the
// release manifest, the one to show, and its first line as a summary.
// Touches: pure logic.

export interface NotesI18n {
  pl: string;
  en: string;
}

export function parseNotesI18n(value: unknown): NotesI18n | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const { pl, en } = value as Record<string, unknown>;
  return typeof pl === "string" && typeof en === "string" ? { pl, en } : undefined;
}

// The text in the user's language when it says anything, else the plain notes.
export function pickNotes(notes: string, notesI18n: NotesI18n | undefined, language: string): string {
  if (!notesI18n) return notes;
  const localized = language.toLowerCase().startsWith("pl") ? notesI18n.pl : notesI18n.en;
  return localized.trim() === "" ? notes : localized;
}

// A list bullet, a heading's hashes or a number with "." or ")".
const leadingMarker = /^\s*(?:[-*•]|#{1,6}|\d+[.)])\s*/;

export function firstNotesLine(text: string): string {
  for (const line of text.split(/\r?\n/)) {
    const summary = line.replace(leadingMarker, "").trim();
    if (summary !== "") return summary;
  }
  return "";
}
