import { afterEach, describe, expect, it } from "vitest";
import { catalogue, englishCatalogue, polishCatalogue, type Catalogue } from "./catalogue";
import { formatBytes } from "./format";
import { setLanguagePreference, type Language } from "./language";
import { englishPhrases, polishPhrases } from "./phrases";
import { countSection, describeTree } from "./treeShape";

const sectionOrder = [
  "assistantFolderAccess",
  "assistantPolish",
  "assistantRecovery",
  "assistantNotifications",
  "management",
  "help",
  "versions",
  "privacy",
  "inbox",
  "sessions",
  "buckets",
  "sharing",
  "assistantContentRecovery",
  "assistantContent",
  "assistantCloudRemoval",
  "assistant",
  "aiConnections",
  "common",
  "app",
  "signIn",
  "encryption",
  "files",
  "connection",
  "selection",
  "feedback",
  "empty",
  "drop",
  "names",
  "storage",
  "security",
  "transfers",
  "round3Undo",
  "round2Progress",
  "tray",
  "updates",
  "desktop",
  "errors",
  "mfa",
  "round2bResults",
  "settings",
  "errorDetails",
];

// The sections of the shell, keys, transfers, desktop and errors.
const ownSections = [
  "common",
  "app",
  "encryption",
  "connection",
  "feedback",
  "storage",
  "transfers",
  "round2Progress",
  "tray",
  "updates",
  "desktop",
  "errors",
  "mfa",
  "settings",
  "errorDetails",
] as const;

const trees = [
  ["English", englishCatalogue, new Set<unknown>(Object.values(englishPhrases))],
  ["Polish", polishCatalogue, new Set<unknown>(Object.values(polishPhrases))],
] as const;

afterEach(() => {
  setLanguagePreference("en");
  localStorage.clear();
});

describe("the two catalogues", () => {
  it.each(trees)("%s has the sections in their fixed order", (_, tree) => {
    expect(Object.keys(tree)).toEqual(sectionOrder);
  });

  it("have the same paths in the same order, the same kinds of value and the same parameter counts", () => {
    const english = describeTree(englishCatalogue, trees[0][2]);
    const polish = describeTree(polishCatalogue, trees[1][2]);
    expect(polish).toEqual(english);
  });

  it.each(ownSections)("section %s has as many keys and values in both languages", (section) => {
    expect(countSection(polishCatalogue[section], trees[1][2])).toEqual(
      countSection(englishCatalogue[section], trees[0][2]),
    );
  });

  it.each(trees)("%s keys every error text by its code and has the fallback", (_, tree) => {
    const entries = Object.entries(tree.errors);
    expect(entries.every(([code, text]) => /^[a-z0-9_]+$/.test(code) && text.trim() !== "")).toBe(true);
    expect(tree.errors.unknown).not.toBe("");
  });

  it("give the active language's tree", () => {
    expect(catalogue()).toBe(englishCatalogue);
    setLanguagePreference("pl");
    expect(catalogue()).toBe(polishCatalogue);
  });
});

// The typographic conventions of the texts: quotes of the text's language,
// the single-character ellipsis, no line breaks.
describe("static texts of the shell, key, transfer and desktop sections", () => {
  function texts(tree: Catalogue): [string, string][] {
    return ownSections.flatMap((section) =>
      describeTree(tree[section])
        .filter((entry) => entry.kind === "text")
        .map((entry): [string, string] => {
          const value = entry.path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], tree[section]);
          return [`${section}.${entry.path}`, value as string];
        }),
    );
  }

  it.each([
    ["English", englishCatalogue as Catalogue, /[„\n<>"]|\.\.\./],
    ["Polish", polishCatalogue as Catalogue, /[“\n<>"]|\.\.\./],
  ])("in %s hold no foreign quotes, ASCII ellipsis, markup or line break", (_, tree, forbidden) => {
    expect(texts(tree).filter(([, text]) => forbidden.test(text))).toEqual([]);
  });
});

describe("texts built from parameters", () => {
  const en = englishCatalogue;
  const pl = polishCatalogue;

  it.each<[Language, string, () => string]>([
    ["en", "Moved 1 item to Recently Deleted.", () => en.feedback.trashedMany(1)],
    ["en", "Moved 1,200 items to “Photos”.", () => en.feedback.movedMany(1200, "Photos")],
    ["pl", "1 element przeniesiony do Ostatnio usuniętych.", () => pl.feedback.trashedMany(1)],
    ["pl", "3 elementy przeniesione do Ostatnio usuniętych.", () => pl.feedback.trashedMany(3)],
    ["pl", "12 elementów przeniesionych do „Zdjęcia”.", () => pl.feedback.movedMany(12, "Zdjęcia")],
    ["pl", "Przywrócono: 22 elementy.", () => pl.feedback.restoredMany(22)],
    ["pl", "Pobieranie do folderu Pobrane: 5 plików.", () => pl.feedback.downloading(5)],
    ["pl", "2 niedokończone wysyłki", () => pl.transfers.unfinished(2)],
    ["en", "Uploaded 1 file", () => en.tray.uploaded(1)],
    ["en", "Uploading 1,234 of 5,000", () => en.tray.uploading(1234, 5000)],
    ["pl", "Wysyłanie 1234 z 5000", () => pl.tray.uploading(1234, 5000)],
    ["pl", "Pobrano 102 pliki", () => pl.tray.downloaded(102)],
    ["pl", "Wysłano 1,5 pliku", () => pl.tray.uploaded(1.5)],
    ["en", "1 MB of 2 MB", () => en.transfers.batchProgress("1 MB", "2 MB", null)],
    ["en", "1 MB of 2 MB, 5 s remaining", () => en.transfers.batchProgress("1 MB", "2 MB", "5")],
    ["pl", "1 MB z 2 MB", () => pl.transfers.batchProgress("1 MB", "2 MB", "")],
    ["en", "Uploading: 40% · 1 MB/s", () => en.transfers.progress("Uploading", "40", "1 MB", null)],
    ["en", "Uploading: 40% · 1 MB/s · 0s remaining", () => en.transfers.progress("Uploading", "40", "1 MB", "0")],
    ["pl", "Wysyłanie: 40% · 1 MB/s · pozostało 7 s", () => pl.transfers.progress("Wysyłanie", "40", "1 MB", "7")],
    ["en", "1.2 GB free", () => en.storage.free(formatBytes(1.2e9))],
    ["pl", "Wolne: 1,2 GB", () => pl.storage.free(formatBytes(1.2e9))],
    ["pl", "Wysyłanie: 2, pobieranie: 3 - 40%", () => pl.desktop.mixed("2", "3", "40")],
  ])("in %s: %s", (language, expected, build) => {
    setLanguagePreference(language);
    expect(build()).toBe(expected);
  });

  it.each([
    [1, "1 plik"],
    [2, "2 pliki"],
    [5, "5 plików"],
    [12, "12 plików"],
    [22, "22 pliki"],
  ])("Polish fileCountPhrase of %d is %j", (count, phrase) => {
    setLanguagePreference("pl");
    expect(polishPhrases.fileCountPhrase(count)).toBe(phrase);
  });

  it("English fileCountPhrase distinguishes one file from several", () => {
    expect([englishPhrases.fileCountPhrase(1), englishPhrases.fileCountPhrase(2)]).toEqual(["1 file", "2 files"]);
  });
});
