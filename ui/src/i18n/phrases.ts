// Count phrases and privacy-level names shared by the texts of each
// catalogue, and the small helpers the texts use to choose their words;
// each set uses its own language for plural choices.
// Touches: pure logic (formats in the active locale).
import { formatNumber, pluralForm } from "./format";

export type PrivacyLevel = "standard" | "private" | "vault";

// An English word by count: one / other.
export function englishPlural(count: number, one: string, other: string): string {
  return pluralForm("en", count, { one, other });
}

// A Polish word by count: one / few / many / other (other is reached only by
// fractional counts).
export function polishPlural(count: number, one: string, few: string, many: string, other: string): string {
  return pluralForm("pl", count, { one, few, many, other });
}

// Whether an optional part of a text is shown: the value is given and is not
// empty, zero, false or null.
export function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "" && value !== 0 && value !== false;
}

function countPhrase(language: "en" | "pl", forms: { one: string; few?: string; many?: string; other: string }) {
  return (count: number): string => `${formatNumber(count)} ${pluralForm(language, count, forms)}`;
}

export const englishPhrases = {
  fileCountPhrase: countPhrase("en", { one: "file", other: "files" }),
  folderCountPhrase: countPhrase("en", { one: "folder", other: "folders" }),
  changeCountPhrase: countPhrase("en", { one: "change", other: "changes" }),
  itemCountPhrase: countPhrase("en", { one: "item", other: "items" }),
  privacyLevelNames: { standard: "Standard", private: "Private", vault: "Vault" } as Record<PrivacyLevel, string>,
};

export const polishPhrases: typeof englishPhrases = {
  fileCountPhrase: countPhrase("pl", { one: "plik", few: "pliki", many: "plików", other: "plików" }),
  folderCountPhrase: countPhrase("pl", { one: "folder", few: "foldery", many: "folderów", other: "folderów" }),
  changeCountPhrase: countPhrase("pl", { one: "zmiana", few: "zmiany", many: "zmian", other: "zmian" }),
  itemCountPhrase: countPhrase("pl", { one: "element", few: "elementy", many: "elementów", other: "elementów" }),
  privacyLevelNames: { standard: "Zwykły", private: "Prywatny", vault: "Sejf" },
};
