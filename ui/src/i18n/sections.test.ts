import { afterEach, describe, expect, it } from "vitest";
import { setLanguagePreference, type Language } from "./language";
import { englishPhrases, polishPhrases } from "./phrases";

import { aiConnections as enAiConnections } from "./en/aiConnections";
import { assistant as enAssistant } from "./en/assistant";
import { assistantCloudRemoval as enAssistantCloudRemoval } from "./en/assistantCloudRemoval";
import { assistantContent as enAssistantContent } from "./en/assistantContent";
import { assistantContentRecovery as enAssistantContentRecovery } from "./en/assistantContentRecovery";
import { assistantFolderAccess as enAssistantFolderAccess } from "./en/assistantFolderAccess";
import { assistantNotifications as enAssistantNotifications } from "./en/assistantNotifications";
import { assistantPolish as enAssistantPolish } from "./en/assistantPolish";
import { assistantRecovery as enAssistantRecovery } from "./en/assistantRecovery";
import { buckets as enBuckets } from "./en/buckets";
import { drop as enDrop } from "./en/drop";
import { empty as enEmpty } from "./en/empty";
import { files as enFiles } from "./en/files";
import { help as enHelp } from "./en/help";
import { inbox as enInbox } from "./en/inbox";
import { management as enManagement } from "./en/management";
import { names as enNames } from "./en/names";
import { privacy as enPrivacy } from "./en/privacy";
import { round2bResults as enRound2bResults } from "./en/round2bResults";
import { round3Undo as enRound3Undo } from "./en/round3Undo";
import { security as enSecurity } from "./en/security";
import { selection as enSelection } from "./en/selection";
import { sessions as enSessions } from "./en/sessions";
import { sharing as enSharing } from "./en/sharing";
import { signIn as enSignIn } from "./en/signIn";
import { versions as enVersions } from "./en/versions";

import { aiConnections as plAiConnections } from "./pl/aiConnections";
import { assistant as plAssistant } from "./pl/assistant";
import { assistantCloudRemoval as plAssistantCloudRemoval } from "./pl/assistantCloudRemoval";
import { assistantContent as plAssistantContent } from "./pl/assistantContent";
import { assistantContentRecovery as plAssistantContentRecovery } from "./pl/assistantContentRecovery";
import { assistantFolderAccess as plAssistantFolderAccess } from "./pl/assistantFolderAccess";
import { assistantNotifications as plAssistantNotifications } from "./pl/assistantNotifications";
import { assistantPolish as plAssistantPolish } from "./pl/assistantPolish";
import { assistantRecovery as plAssistantRecovery } from "./pl/assistantRecovery";
import { buckets as plBuckets } from "./pl/buckets";
import { drop as plDrop } from "./pl/drop";
import { empty as plEmpty } from "./pl/empty";
import { files as plFiles } from "./pl/files";
import { help as plHelp } from "./pl/help";
import { inbox as plInbox } from "./pl/inbox";
import { management as plManagement } from "./pl/management";
import { names as plNames } from "./pl/names";
import { privacy as plPrivacy } from "./pl/privacy";
import { round2bResults as plRound2bResults } from "./pl/round2bResults";
import { round3Undo as plRound3Undo } from "./pl/round3Undo";
import { security as plSecurity } from "./pl/security";
import { selection as plSelection } from "./pl/selection";
import { sessions as plSessions } from "./pl/sessions";
import { sharing as plSharing } from "./pl/sharing";
import { signIn as plSignIn } from "./pl/signIn";
import { versions as plVersions } from "./pl/versions";

// The sections of the assistant and the workspace, with the number of keys
// directly in each section and of values below it.
const sections: { name: string; en: object; pl: object; keys: number; values: number }[] = [
  { name: "assistantFolderAccess", en: enAssistantFolderAccess, pl: plAssistantFolderAccess, keys: 2, values: 2 },
  { name: "assistantPolish", en: enAssistantPolish, pl: plAssistantPolish, keys: 3, values: 3 },
  { name: "assistantRecovery", en: enAssistantRecovery, pl: plAssistantRecovery, keys: 4, values: 4 },
  { name: "assistantNotifications", en: enAssistantNotifications, pl: plAssistantNotifications, keys: 14, values: 14 },
  { name: "management", en: enManagement, pl: plManagement, keys: 26, values: 30 },
  { name: "help", en: enHelp, pl: plHelp, keys: 10, values: 39 },
  { name: "versions", en: enVersions, pl: plVersions, keys: 48, values: 48 },
  { name: "privacy", en: enPrivacy, pl: plPrivacy, keys: 3, values: 3 },
  { name: "inbox", en: enInbox, pl: plInbox, keys: 27, values: 27 },
  { name: "sessions", en: enSessions, pl: plSessions, keys: 18, values: 18 },
  { name: "buckets", en: enBuckets, pl: plBuckets, keys: 39, values: 42 },
  { name: "sharing", en: enSharing, pl: plSharing, keys: 28, values: 28 },
  {
    name: "assistantContentRecovery",
    en: enAssistantContentRecovery,
    pl: plAssistantContentRecovery,
    keys: 1,
    values: 1,
  },
  { name: "assistantContent", en: enAssistantContent, pl: plAssistantContent, keys: 8, values: 8 },
  { name: "assistantCloudRemoval", en: enAssistantCloudRemoval, pl: plAssistantCloudRemoval, keys: 4, values: 4 },
  { name: "assistant", en: enAssistant, pl: plAssistant, keys: 264, values: 307 },
  { name: "aiConnections", en: enAiConnections, pl: plAiConnections, keys: 9, values: 9 },
  { name: "signIn", en: enSignIn, pl: plSignIn, keys: 16, values: 16 },
  { name: "files", en: enFiles, pl: plFiles, keys: 96, values: 108 },
  { name: "selection", en: enSelection, pl: plSelection, keys: 6, values: 6 },
  { name: "empty", en: enEmpty, pl: plEmpty, keys: 10, values: 10 },
  { name: "drop", en: enDrop, pl: plDrop, keys: 3, values: 3 },
  { name: "names", en: enNames, pl: plNames, keys: 5, values: 5 },
  { name: "security", en: enSecurity, pl: plSecurity, keys: 31, values: 31 },
  { name: "round3Undo", en: enRound3Undo, pl: plRound3Undo, keys: 7, values: 7 },
  { name: "round2bResults", en: enRound2bResults, pl: plRound2bResults, keys: 5, values: 5 },
];

type Kind = "text" | "function" | "list" | "phrase" | "group";

// A shared phrase is recognised by identity with the phrase set of its language.
function phraseName(value: unknown, language: Language): string | undefined {
  const phrases = language === "en" ? englishPhrases : polishPhrases;
  return Object.entries(phrases).find(([, phrase]) => phrase === value)?.[0];
}

function kindOf(value: unknown, language: Language): Kind {
  if (phraseName(value, language) !== undefined) return "phrase";
  if (typeof value === "string") return "text";
  if (typeof value === "function") return "function";
  if (Array.isArray(value)) return "list";
  if (typeof value === "object" && value !== null) return "group";
  throw new Error(`unexpected value ${String(value)}`);
}

// Every difference of shape between the two trees, as "path: problem".
function shapeDifferences(english: unknown, polish: unknown, path: string): string[] {
  const englishKind = kindOf(english, "en");
  const polishKind = kindOf(polish, "pl");
  if (englishKind !== polishKind) return [`${path}: ${englishKind} / ${polishKind}`];
  switch (englishKind) {
    case "text":
      return (polish as string).trim() === "" ? [`${path}: empty Polish text`] : [];
    case "function": {
      const [a, b] = [(english as () => string).length, (polish as () => string).length];
      return a === b ? [] : [`${path}: arity ${a} / ${b}`];
    }
    case "phrase": {
      const [a, b] = [phraseName(english, "en"), phraseName(polish, "pl")];
      return a === b ? [] : [`${path}: phrase ${a} / ${b}`];
    }
    case "list": {
      const [a, b] = [english as unknown[], polish as unknown[]];
      if (a.length !== b.length) return [`${path}: ${a.length} / ${b.length} entries`];
      return a.flatMap((entry, index) => shapeDifferences(entry, b[index], `${path}[${index}]`));
    }
    case "group": {
      const [a, b] = [Object.keys(english as object), Object.keys(polish as object)];
      if (a.join() !== b.join()) return [`${path}: keys ${a.join()} / ${b.join()}`];
      return a.map((key) =>
        shapeDifferences((english as Record<string, unknown>)[key], (polish as Record<string, unknown>)[key], `${path}.${key}`),
      ).flat();
    }
  }
}

// Values below a section: texts, functions, lists and shared phrases; groups
// only hold values.
function countValues(value: unknown): Record<Exclude<Kind, "group">, number> {
  const counts = { text: 0, function: 0, list: 0, phrase: 0 };
  const visit = (entry: unknown) => {
    const kind = kindOf(entry, "en");
    if (kind === "group") Object.values(entry as object).forEach(visit);
    else counts[kind] += 1;
  };
  Object.values(value as object).forEach(visit);
  return counts;
}

function textLeaves(value: unknown, path: string): [string, string][] {
  if (typeof value === "string") return [[path, value]];
  if (Array.isArray(value)) return value.flatMap((entry, index) => textLeaves(entry, `${path}[${index}]`));
  if (typeof value === "object" && value !== null)
    return Object.entries(value).flatMap(([key, entry]) => textLeaves(entry, `${path}.${key}`));
  return [];
}

// Intl puts no-break spaces into some formats; compare them as spaces.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

function inLanguage(language: Language, make: () => string): string {
  setLanguagePreference(language);
  return plain(make());
}

afterEach(() => {
  setLanguagePreference("en");
});

describe("shape of the assistant and workspace sections", () => {
  it.each(sections)("$name has the same shape in English and Polish", ({ name, en, pl }) => {
    expect(shapeDifferences(en, pl, name)).toEqual([]);
  });

  it.each(sections)("$name has $keys keys and $values values", ({ en, keys, values }) => {
    const counts = countValues(en);
    expect(Object.keys(en).length).toBe(keys);
    expect(counts.text + counts.function + counts.list + counts.phrase).toBe(values);
  });

  it("holds the seven shared phrases and the eleven help lists of the catalogue", () => {
    const totals = sections.map(({ en }) => countValues(en));
    expect(totals.reduce((sum, counts) => sum + counts.phrase, 0)).toBe(7);
    expect(totals.reduce((sum, counts) => sum + counts.list, 0)).toBe(11);
    expect(countValues(enHelp).list).toBe(11);
  });

  it("keeps each language's typography in its texts", () => {
    const english = sections.flatMap(({ name, en }) => textLeaves(en, name));
    const polish = sections.flatMap(({ name, pl }) => textLeaves(pl, name));
    expect(english.filter(([, text]) => /[„«»]|\.\.\./.test(text))).toEqual([]);
    expect(polish.filter(([, text]) => /[“«»’]|\.\.\./.test(text))).toEqual([]);
    expect(polish.filter(([, text]) => text.trim() === "")).toEqual([]);
  });
});

describe("texts built from parameters", () => {
  const cases: [string, Language, () => string, string][] = [
    // Polish sentences about standard folders take the fixed inflected form.
    ["keptFiles on the Desktop", "pl", () => plAssistant.keptFiles(3, "Biurko"), "Zostawiam 3 pliki na Biurku."],
    [
      "keptFiles in another folder",
      "pl",
      () => plAssistant.keptFiles(3, "Projekty"),
      "Zostawiam 3 pliki w folderze „Projekty”.",
    ],
    ["keptFiles in English", "en", () => enAssistant.keptFiles(3, "Desktop"), "Leaving 3 files in: Desktop"],
    ["keptFiles of one file", "pl", () => plAssistant.keptFiles(1, "Biurko"), "Zostawiam 1 plik na Biurku."],
    ["tidyTitle on the Desktop", "pl", () => plAssistant.tidyTitle("Biurko"), "Mój plan dla Biurka"],
    ["tidyTitle in another folder", "pl", () => plAssistant.tidyTitle("Zdjęcia"), "Porządek w folderze „Zdjęcia”"],
    [
      "compactDownload to Downloads",
      "pl",
      () => plAssistant.compactDownload("a.pdf", "Pobrane"),
      "Pobiorę „a.pdf” do Pobranych",
    ],
    [
      "compactDownload elsewhere",
      "pl",
      () => plAssistant.compactDownload("a.pdf", "Dokumenty"),
      "Pobiorę „a.pdf” do folderu „Dokumenty”",
    ],
    ["resultSummary all zero", "en", () => enAssistant.resultSummary({ done: 0, skipped: 0, failed: 0 }), "No changes."],
    ["resultSummary all zero", "pl", () => plAssistant.resultSummary({ done: 0, skipped: 0, failed: 0 }), "Brak zmian."],
    [
      "resultSummary without skipped",
      "en",
      () => enAssistant.resultSummary({ done: 1, skipped: 0, failed: 2 }),
      "Done: 1 file · To check: 2 files",
    ],
    [
      "resultSummary in full",
      "pl",
      () => plAssistant.resultSummary({ done: 5, skipped: 1, failed: 22 }),
      "Gotowe: 5 plików · Pominięte: 1 plik · Do sprawdzenia: 22 pliki",
    ],
    [
      "previewSummary with only Recently Deleted",
      "en",
      () => enAssistant.previewSummary(planCounts({ trashed: 2 }), "1 MB", 2),
      "To Recently Deleted: 2 files (1 MB)",
    ],
    ["previewSummary with no part", "en", () => enAssistant.previewSummary(planCounts({}), "0 B"), " (0 B)"],
    [
      "previewSummary splits the trash",
      "pl",
      () => plAssistant.previewSummary(planCounts({ folders: 2, trashed: 5, metadata: 1 }), "3 MB", 2),
      "Utworzę: 2 foldery, Do Kosza: 3 pliki, Do Ostatnio usuniętych: 2 pliki, Opisy i tagi: 1 zmiana (3 MB)",
    ],
    [
      "previewSummary without a cloud count",
      "en",
      () => enAssistant.previewSummary(planCounts({ trashed: 1, uploaded: 4 }), "2 GB"),
      "To Trash: 1 file, Upload: 4 files (2 GB)",
    ],
    ["helperCap", "en", () => enAssistant.helperCap(0.5), "Research cost cap: USD 0.50"],
    ["helperCap", "pl", () => plAssistant.helperCap(0.5), "Łączny limit badania: 0,50 USD"],
    ["resultChanged", "pl", () => plAssistant.resultChanged(2), "Wykonano 2 zmiany"],
    ["resultSkipped", "pl", () => plAssistant.resultSkipped(5), "5 plików pominiętych"],
    ["resultFailed", "pl", () => plAssistant.resultFailed(1), "1 plik nie został zapisany"],
    ["resultUploaded to the cloud", "en", () => enAssistant.resultUploaded(1, ""), "Uploaded 1 file to the cloud"],
    [
      "resultUploaded to a folder",
      "pl",
      () => plAssistant.resultUploaded(3, "Faktury"),
      "Wysłano 3 pliki do folderu „Faktury”",
    ],
    ["tileFiles of one", "en", () => enAssistant.tileFiles(1), "file in place"],
    ["tileVelun of a fraction", "pl", () => plAssistant.tileVelun(1.5), "pliku w Velun"],
    [
      "shareCreateSummary for a quick send",
      "en",
      () => enAssistant.shareCreateSummary("send", 24, 1, true),
      "Expires after 24 h · after the first download · password protected",
    ],
    [
      "shareCreateSummary without a limit",
      "pl",
      () => plAssistant.shareCreateSummary("link", 168, null, false),
      "Wygasa po 168 godz. · bez limitu pobrań · bez hasła",
    ],
    ["content details with pages", "en", () => enAssistantContent.details(12345, 1), "1 page, 12,345 characters"],
    ["content details with zero pages", "en", () => enAssistantContent.details(1, 0), "0 pages, 1 character"],
    ["content details without pages", "pl", () => plAssistantContent.details(1234), "1 234 znaki"],
    ["content summary of one file", "pl", () => plAssistantContent.summary(1), "Przeczytano treść 1 pliku."],
    ["content summary of files", "pl", () => plAssistantContent.summary(5), "Przeczytano treść 5 plików."],
    ["downloadCount unlimited", "en", () => enManagement.downloadCount(3, null), "3 · unlimited"],
    ["downloadCount unlimited", "pl", () => plManagement.downloadCount(3, null), "3 · bez limitu"],
    ["downloadCount with a limit", "en", () => enManagement.downloadCount(3, 10), "3 of 10"],
    ["downloadCount with a limit", "pl", () => plManagement.downloadCount(3, 10), "3 z 10"],
    [
      "bucket createSummary",
      "en",
      () => enBuckets.createSummary("Photos", 7, null, 5_000_000_000),
      "Bucket “Photos” · expires after 7 days · unlimited files · size up to 5 GB",
    ],
    [
      "bucket createSummary for one day",
      "en",
      () => enBuckets.createSummary("Photos", 1, 3, null),
      "Bucket “Photos” · expires after 1 day · limit: 3 files · unlimited size",
    ],
    [
      "bucket createSummary for one day",
      "pl",
      () => plBuckets.createSummary("Zdjęcia", 1, null, 2_500_000),
      "Wiaderko „Zdjęcia” · wygasa po 1 dniu · bez limitu liczby plików · rozmiar do 2,5 MB",
    ],
    [
      "bucket createSummary with a file limit",
      "pl",
      () => plBuckets.createSummary("Zdjęcia", 14, 5, null),
      "Wiaderko „Zdjęcia” · wygasa po 14 dniach · limit: 5 plików · bez limitu rozmiaru",
    ],
    ["trashFolderSummary of one file", "en", () => enFiles.trashFolderSummary("", 1, "2 KB"), " · 1 file · 2 KB"],
    ["trashFolderSummary of no file", "en", () => enFiles.trashFolderSummary("", 0, "0 B"), " · 0 files · 0 B"],
    ["trashFolderSummary of one file", "pl", () => plFiles.trashFolderSummary("", 1, "2 KB"), " · 1 plik · 2 KB"],
    ["trashFolderSummary of files", "pl", () => plFiles.trashFolderSummary("", 12, "2 KB"), " · 12 plików · 2 KB"],
    ["files selection", "en", () => enFiles.selection(1, 0), "1 item · 0 selected"],
    ["files selection", "pl", () => plFiles.selection(1, 0), "1 pozycja · zaznaczono 0"],
    [
      "emptyTrashConfirm",
      "pl",
      () => plFiles.emptyTrashConfirm(3, "4 MB"),
      "Trwale usunąć wszystko z Ostatnio usuniętych? 3 elementy, 4 MB. Tego nie da się cofnąć.",
    ],
    ["version suffix", "en", () => enVersions.suffix(1234), "(version 1234)"],
    ["version suffix", "pl", () => plVersions.suffix(1234), "(wersja 1234)"],
    ["version suffix without grouping", "en", () => enVersions.suffix(12345), "(version 12345)"],
    ["version suffix without grouping", "pl", () => plVersions.suffix(12345), "(wersja 12345)"],
    ["version badge", "en", () => enVersions.badge(1234), "v1234"],
    ["version badge", "pl", () => plVersions.badge(1234), "v1234"],
    ["version number with grouping", "en", () => enVersions.version(12345), "Version 12,345"],
    [
      "privacy createSummary",
      "pl",
      () => plPrivacy.createSummary("Dom", "vault"),
      "Folder w „Dom” · Sejf. Nowe pliki będą szyfrowane na tym komputerze, a AI zobaczy tylko nazwy. Nazwy folderów i plików pozostają widoczne dla Velun.",
    ],
    [
      "privacy createSummary",
      "en",
      () => enPrivacy.createSummary("Home", "standard"),
      "Folder in “Home” · Standard. Content is available to Velun and AI.",
    ],
    ["bucket arrivals", "pl", () => plBuckets.arrivals("Skany", 2), "Nowe pliki w wiaderku „Skany”: 2 pliki."],
    [
      "sessions confirmOthers",
      "en",
      () => enSessions.confirmOthers("Mac, iPhone", 2),
      "Sign out all other sessions (2): Mac, iPhone? This app will stay signed in.",
    ],
  ];

  it.each(cases)("%s (%s)", (_name, language, make, expected) => {
    expect(inLanguage(language, make)).toBe(expected);
  });
});

function planCounts(parts: Partial<Parameters<typeof enAssistant.previewSummary>[0]>) {
  return { folders: 0, moved: 0, renamed: 0, trashed: 0, metadata: 0, uploaded: 0, downloaded: 0, ...parts };
}

describe("entries read by a computed key", () => {
  const notifications = [
    ["en", enAssistantNotifications],
    ["pl", plAssistantNotifications],
  ] as const;

  it.each(notifications)("builds every notification from its kind and reason (%s)", (_language, section) => {
    for (const kind of ["done", "waiting", "reply", "error"] as const) {
      expect(section[`${kind}Title`]).toBeTruthy();
      expect(section[`${kind}Body`]).toBeTruthy();
    }
    for (const reason of ["plan", "access", "question"] as const) {
      expect(section[`${reason}WaitingBody`]).toBeTruthy();
    }
  });

  it("fills a waiting notification for folder access with its counts", () => {
    const body = inLanguage("en", () => {
      const reason: "plan" | "access" | "question" = "access";
      return `${enAssistantNotifications[`${reason}WaitingBody`]} ${enAssistantNotifications.counts(2, 0, 1)}`;
    });
    expect(body).toBe("The assistant requests access to a folder. Completed: 2. Skipped: 0. Needs checking: 1.");
    expect(enAssistantNotifications.privateTitle).toBe("Velun");
  });

  it.each([
    ["en", enAssistant],
    ["pl", plAssistant],
  ] as const)("names the standard folders, helper states, sheets and age groups (%s)", (_language, section) => {
    for (const folder of ["Downloads", "Documents", "Desktop", "Pictures", "Movies", "Music"] as const) {
      expect(section.macFolders[folder]).toBeTruthy();
    }
    for (const status of ["queued", "working", "done", "error", "stopped"] as const) {
      expect(section.helperStatus[status]).toBeTruthy();
    }
    for (const view of ["history", "changes", "access", "options", "today", "yesterday", "week", "earlier"] as const) {
      expect(section[view]).toBeTruthy();
    }
  });

  it("passes the Polish names of the Desktop and Downloads to the inflected sentences", () => {
    setLanguagePreference("pl");
    expect(plAssistant.keptFiles(2, plAssistant.macFolders.Desktop)).toBe("Zostawiam 2 pliki na Biurku.");
    expect(plAssistant.tidyTitle(plAssistant.desktopFolder)).toBe("Mój plan dla Biurka");
    expect(plAssistant.compactDownload("a.pdf", plAssistant.macFolders.Downloads)).toBe("Pobiorę „a.pdf” do Pobranych");
  });
});

describe("names inside texts", () => {
  // The longest name a dialog accepts is 255 characters; one more is refused
  // with a text that states that limit.
  const longName = "a".repeat(255) + ".";

  it("states the name limit in both languages", () => {
    expect(enNames.tooLong).toContain("255");
    expect(plNames.tooLong).toContain("255");
    expect(longName).toHaveLength(256);
  });

  it.each([
    ["en", () => enDrop.title(longName), `Drop to upload to “${longName}”`],
    ["pl", () => plDrop.title(longName), `Upuść, aby wysłać do „${longName}”`],
    ["en", () => enEmpty.filterTitle(longName), `Nothing here matches “${longName}”`],
    ["pl", () => plSharing.revokeConfirm(longName), `Unieważnić link do „${longName}”? Przestanie działać i nie można tego cofnąć.`],
    ["en", () => enAssistant.wholeFolder(longName), `This is the whole folder «${longName}» with its contents`],
    ["pl", () => plAssistant.keptFiles(1, longName), `Zostawiam 1 plik w folderze „${longName}”.`],
  ] as const)("inserts a 256-character name whole (%s)", (language, make, expected) => {
    expect(inLanguage(language, make)).toBe(expected);
  });
});
