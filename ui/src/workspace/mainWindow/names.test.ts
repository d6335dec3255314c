import { acceptedName, freeName, nameSelectionEnd, validateName } from "./names";

const emoji = "😀";

describe("validateName", () => {
  it.each([
    ["a name of 255 emoji", emoji.repeat(255), null],
    ["a name of 256 emoji", emoji.repeat(256), "tooLong"],
    ["spaces only", "   ", "empty"],
    ["nothing", "", "empty"],
    ["a dot", ".", "reserved"],
    ["two dots", "..", "reserved"],
    ["three dots", "...", null],
    ["a slash", "a/b", "invalidCharacters"],
    ["a backslash", "a\\b", "invalidCharacters"],
    ["a tab", "a\tb", "invalidCharacters"],
    ["a right-to-left override", "txt.\u202Eexe", "invalidCharacters"],
    ["an Arabic letter mark", "a\u061Cb", "invalidCharacters"],
    ["a sibling's name", "Report", "taken"],
    ["a sibling's name in another normal form", "Cafe\u0301", "taken"],
    ["a sibling's name in other case", "report", null],
  ])("%s gives %j", (_, value, result) => {
    expect(validateName(value, ["Report", "Café"])).toBe(result);
  });

  it("255 combining sequences that compose are counted after composing", () => {
    expect(validateName("e\u0301".repeat(255), [])).toBeNull();
  });

  it("the item's own name in another normal form is not taken", () => {
    expect(validateName("Cafe\u0301", ["Café", "Other"], "Café")).toBeNull();
    expect(validateName("Other", ["Café", "Other"], "Café")).toBe("taken");
  });

  it("sends the accepted name in NFC", () => {
    expect(acceptedName("Cafe\u0301")).toBe("Café");
  });
});

describe("freeName", () => {
  it.each([
    ["New folder", [], "New folder"],
    ["New folder", ["New folder", "New folder 2"], "New folder 3"],
    ["New folder", ["New folder", "New folder 3"], "New folder 2"],
    ["Café", ["Cafe\u0301"], "Café 2"],
  ])("%j among %j is %j", (base, siblings, expected) => {
    expect(freeName(base, siblings)).toBe(expected);
  });
});

describe("name selection", () => {
  it.each<[string, "file" | "folder", number]>([
    ["report.final.pdf", "file", 12],
    [".env", "file", 4],
    ["notes", "file", 5],
    ["photos.2024", "folder", 11],
  ])("%j (%s) selects up to %i", (name, kind, end) => {
    expect(nameSelectionEnd(name, kind)).toBe(end);
  });
});
