import {
  escapeBidiJson,
  escapeInvisible,
  fitToWidth,
  hasBidiControls,
  isolatedSafeName,
  safeName,
  splitExtension,
} from "./safeText";

const family = "👩\u200D👩\u200D👧\u200D👦";
const toned = "👩🏽\u200D💻";
const withSelector = "🏳\uFE0F\u200D🌈";

describe("safeName", () => {
  it.each([
    ["three spaces", "   ", "␠␠␠"],
    ["spaces at the ends of each path segment", "/Users/a/ notes /x", "/Users/a/␠notes␠/x"],
    ["inner spaces kept", "my notes.txt", "my notes.txt"],
    ["no-break space and tab untouched", "\u00A0a\t", "\u00A0a\t"],
    ["right-to-left override in the middle", "invoice\u202Efdp.exe", "invoice⟨U+202E⟩fdp.exe"],
    ["zero-width space and word joiner", "a\u200Bb\u2060c\uFEFF", "a⟨U+200B⟩b⟨U+2060⟩c⟨U+FEFF⟩"],
    ["every bidirectional mark", "\u061C\u200E\u200F\u2066\u2069", "⟨U+061C⟩⟨U+200E⟩⟨U+200F⟩⟨U+2066⟩⟨U+2069⟩"],
  ])("%s", (_, input, shown) => {
    expect(safeName(input)).toBe(shown);
  });

  it("keeps the text after a control in its logical order", () => {
    const shown = safeName("abc\u202Edef");
    expect(shown.endsWith("def")).toBe(true);
    expect(hasBidiControls(shown)).toBe(false);
  });

  it("isolates a name for sentences without escaping the isolation marks", () => {
    expect(isolatedSafeName(" a\u202E")).toBe("\u2068␠a⟨U+202E⟩\u2069");
  });
});

describe("escapeInvisible and joiners", () => {
  it.each([family, toned, withSelector, `${family} and ${toned}`])("keeps the emoji sequence %s", (text) => {
    expect(escapeInvisible(text)).toBe(text);
  });

  it.each([
    ["between letters", "a\u200Db", "a⟨U+200D⟩b"],
    ["at the end", "👩\u200D", "👩⟨U+200D⟩"],
    ["at the start", "\u200D👩", "⟨U+200D⟩👩"],
    ["between an emoji and a letter", "👩\u200Da", "👩⟨U+200D⟩a"],
    ["doubled", "👩\u200D\u200D👧", "👩⟨U+200D⟩⟨U+200D⟩👧"],
    ["zero-width non-joiner", "👩\u200C👧", "👩⟨U+200C⟩👧"],
  ])("escapes a joiner %s", (_, input, shown) => {
    expect(escapeInvisible(input)).toBe(shown);
  });

  it("shows the tag characters of a subdivision flag with five digits", () => {
    const scotland = "🏴\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}";
    expect(escapeInvisible(scotland)).toBe("🏴⟨U+E0067⟩⟨U+E0062⟩⟨U+E0073⟩⟨U+E0063⟩⟨U+E0074⟩⟨U+E007F⟩");
  });

  it("leaves a lone surrogate alone instead of failing", () => {
    expect(escapeInvisible("a\uD800b")).toBe("a\uD800b");
  });
});

describe("hasBidiControls", () => {
  it.each([
    ["a\u202Eb", true],
    ["\u061C", true],
    ["\u2068x\u2069", true],
    ["a\u200Bb", false],
    [family, false],
    ["", false],
  ])("%j gives %s", (text, expected) => {
    expect(hasBidiControls(text)).toBe(expected);
  });
});

describe("escapeBidiJson", () => {
  it("writes bidirectional controls as JSON escapes that decode to the same value", () => {
    const value = { name: "a\u202Eb\u061C", path: ["\u2066x\u2069"], other: "z\u200Bw\\" };
    const json = escapeBidiJson(JSON.stringify(value));
    expect(json).toContain("a\\u202eb\\u061c");
    expect(json).toContain("\\u2066x\\u2069");
    expect(hasBidiControls(json)).toBe(false);
    expect(json).toContain("\u200B");
    expect(JSON.parse(json)).toEqual(value);
  });
});

describe("splitExtension", () => {
  it.each([
    ["report.final.pdf", "report.final", ".pdf"],
    [".profile", ".profile", ""],
    [".config.json", ".config", ".json"],
    ["name.", "name.", ""],
    ["archive.", "archive.", ""],
    ["notes.my list", "notes.my list", ""],
    ["photo.jpeg2000x", "photo.jpeg2000x", ""],
    ["photo.jpeg2000", "photo", ".jpeg2000"],
    ["README", "README", ""],
    ["pic.😀", "pic", ".😀"],
  ])("%s", (name, base, ext) => {
    expect(splitExtension(name)).toEqual({ base, ext });
  });
});

describe("fitToWidth", () => {
  // One unit per code point.
  const measure = (text: string) => Array.from(text).length;

  it("returns the text when it fits", () => {
    expect(fitToWidth("abcdef", 6, measure)).toBe("abcdef");
  });

  it("keeps the longest prefix with an ellipsis", () => {
    expect(fitToWidth("abcdefgh", 5, measure)).toBe("abcd…");
  });

  it("returns nothing when even the ellipsis does not fit", () => {
    expect(fitToWidth("⟨U+202E⟩abc", 0.5, measure)).toBe("");
  });

  it("never cuts an escape in its middle", () => {
    const text = "ab⟨U+E0067⟩⟨U+E0062⟩";
    for (let width = 1; width < measure(text); width += 1) {
      const fitted = fitToWidth(text, width, measure);
      expect(measure(fitted)).toBeLessThanOrEqual(width);
      expect(["…", "a…", "ab…", "ab⟨U+E0067⟩…"]).toContain(fitted);
    }
    expect(fitToWidth(text, 12, measure)).toBe("ab⟨U+E0067⟩…");
    expect(fitToWidth(text, 11, measure)).toBe("ab…");
  });
});
