import { describe, expect, it } from "vitest";
import { firstNotesLine, parseNotesI18n, pickNotes } from "./updateNotes";

describe("parseNotesI18n", () => {
  it.each([
    [{ pl: "Poprawki", en: "Fixes", de: "x" }, { pl: "Poprawki", en: "Fixes" }],
    [{ pl: "", en: "" }, { pl: "", en: "" }],
    [{ pl: "Poprawki" }, undefined],
    [{ pl: "Poprawki", en: 3 }, undefined],
    ["Fixes", undefined],
    [null, undefined],
    [undefined, undefined],
  ])("%j", (value, expected) => {
    expect(parseNotesI18n(value)).toEqual(expected);
  });
});

describe("pickNotes", () => {
  const both = { pl: "Poprawki", en: "Fixes" };
  it.each([
    ["Polish by its code", both, "pl", "Poprawki"],
    ["Polish by a region code in capitals", both, "PL-pl", "Poprawki"],
    ["English for any other language", both, "de", "Fixes"],
    ["the plain notes when the Polish text is blank", { pl: "  \n", en: "Fixes" }, "pl", "plain"],
    ["the plain notes without texts per language", undefined, "pl", "plain"],
  ])("%s", (_name, texts, language, expected) => {
    expect(pickNotes("plain", texts, language)).toBe(expected);
  });
});

describe("firstNotesLine", () => {
  it.each([
    ["## Faster uploads\n- Fixed a crash", "Faster uploads"],
    ["\r\n   \r\n* First\r\nSecond", "First"],
    ["• Bullet", "Bullet"],
    ["1. Numbered\n2) Next", "Numbered"],
    ["12) Twelfth", "Twelfth"],
    ["###### Deep heading", "Deep heading"],
    ["-\n  Plain text  ", "Plain text"],
    ["Version 2.0 - great", "Version 2.0 - great"],
    ["", ""],
    ["#\n-\n", ""],
  ])("%j", (text, expected) => {
    expect(firstNotesLine(text)).toBe(expected);
  });
});
