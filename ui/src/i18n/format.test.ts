import { afterEach, describe, expect, it } from "vitest";
import { digitsOnlyCode, formatByteSize, formatBytes, formatDate, formatNumber, formatTime, pluralForm } from "./format";
import { setLanguagePreference, type Language } from "./language";

// Locale data puts no-break spaces in groups and before "PM"; compare with plain spaces.
const plain = (text: string) => text.replace(/\s/g, " ");

afterEach(() => {
  setLanguagePreference("en");
  localStorage.clear();
});

describe("formatBytes", () => {
  it.each<[Language, number, string]>([
    ["en", 0, "0 B"],
    ["en", -5, "0 B"],
    ["en", Number.NaN, "0 B"],
    ["en", Number.POSITIVE_INFINITY, "0 B"],
    ["en", 999, "999 B"],
    ["en", 1000, "1 KB"],
    ["en", 1500, "1.5 KB"],
    ["pl", 1500, "1,5 KB"],
    ["en", 999_949, "999.9 KB"],
    ["en", 999_950, "1 MB"],
    ["en", 1_499_950, "1.5 MB"],
    ["en", 999_950_000, "1 GB"],
    ["en", 999_950_000_000, "1 TB"],
    ["en", 10 ** 15, "1,000 TB"],
    ["pl", 10 ** 15, "1000 TB"],
    ["pl", 12_345 * 10 ** 12, "12 345 TB"],
  ])("in %s, %d bytes read %s", (language, bytes, expected) => {
    setLanguagePreference(language);
    expect(plain(formatBytes(bytes))).toBe(expected);
  });

  it("formats in the locale it is given, Polish by default", () => {
    expect(formatByteSize(2_500_000)).toBe("2,5 MB");
    expect(formatByteSize(2_500_000, "en-US")).toBe("2.5 MB");
  });
});

describe("pluralForm", () => {
  const polish = { one: "one", few: "few", many: "many", other: "other" };

  it.each([
    ["one", [1]],
    ["few", [2, 3, 4, 22, 102]],
    ["many", [0, 5, 11, 12, 13, 14, 21, 25, 112]],
    ["other", [1.5]],
  ] as const)("Polish picks %s for %j", (form, counts) => {
    for (const count of counts) expect(pluralForm("pl", count, polish)).toBe(form);
  });

  it("English picks one only for 1 and falls back to other when a form is missing", () => {
    expect(pluralForm("en", 1, { one: "file", other: "files" })).toBe("file");
    expect([0, 2, 1.5].map((count) => pluralForm("en", count, { one: "file", other: "files" }))).toEqual([
      "files",
      "files",
      "files",
    ]);
    expect(pluralForm("en", 1, { other: "files" })).toBe("files");
  });

  it("follows the language of the text, not the active one", () => {
    setLanguagePreference("en");
    expect(pluralForm("pl", 5, polish)).toBe("many");
  });
});

describe("numbers, dates and times in the active locale", () => {
  const afternoon = new Date(2025, 2, 5, 14, 7);

  it.each<[Language, string, () => string]>([
    ["en", "1,234.56", () => formatNumber(1234.56)],
    ["pl", "1234,56", () => formatNumber(1234.56)],
    ["pl", "12 345", () => formatNumber(12345)],
    ["en", "12345", () => formatNumber(12345, { useGrouping: false })],
    ["en", "Mar 5, 2025", () => formatDate(afternoon)],
    ["pl", "5 mar 2025", () => formatDate(afternoon.getTime())],
    ["en", "02:07 PM", () => formatTime(afternoon)],
    ["pl", "14:07", () => formatTime(afternoon)],
  ])("in %s: %s", (language, expected, format) => {
    setLanguagePreference(language);
    expect(plain(format())).toBe(expected);
  });
});

describe("digitsOnlyCode", () => {
  it.each([
    ["12a 34-5678", "123456"],
    ["abc", ""],
    ["１２３４５６", ""],
    ["0000001", "000000"],
  ])("%j becomes %j", (typed, kept) => {
    expect(digitsOnlyCode(typed)).toBe(kept);
  });
});
