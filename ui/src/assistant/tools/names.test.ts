import { describe, expect, it } from "vitest";
import { AssistantError } from "../errors";
import { numberedVariant, validItemName } from "./names";
import { translate } from "./paths";

describe("item names", () => {
  it.each([
    ["report.pdf", true, true],
    [".hidden", false, false],
    ["a\\b", false, false],
    ["a:b", false, false],
    ["safe\u202Egpj.exe", false, false],
    ["é".repeat(200), true, false],
  ])("%s is valid %s, and within 255 bytes %s", (name, valid, withBytes) => {
    expect(validItemName(name)).toBe(valid);
    expect(validItemName(name, true)).toBe(withBytes);
  });

  it.each([
    ["b.txt", 2, "b (2).txt"],
    ["archive", 3, "archive (3)"],
    ["b (2).txt", 2, "b (3).txt"],
    [".env", 2, null],
  ])("%s numbered %d is %s", (name, n, expected) => {
    expect(numberedVariant(name, n, true)).toBe(expected);
  });

  it("shortens a long base until the variant fits, and gives none when nothing is left", () => {
    const long = `${"x".repeat(251)}.txt`;
    const variant = numberedVariant(long, 2, true)!;
    expect(variant.endsWith(" (2).txt")).toBe(true);
    expect(new TextEncoder().encode(variant).length).toBeLessThanOrEqual(255);
    expect(numberedVariant(`a.${"t".repeat(252)}`, 2, true)).toBeNull();
  });
});

describe("translate", () => {
  it("follows the longest prefix through chained renames", () => {
    const map = new Map([
      ["/h/A", "/h/B"],
      ["/h/B/x", "/h/B/y"],
      ["/h/AB", "/h/Z"],
    ]);
    expect(translate("/h/A/x/f.txt", map)).toBe("/h/B/y/f.txt");
    expect(translate("/h/AB/f.txt", map)).toBe("/h/Z/f.txt");
    expect(translate("/h/ABC", map)).toBe("/h/ABC");
  });

  it("ends a cycle with assistant_dependency_failed", () => {
    const map = new Map([
      ["/h/a", "/h/b"],
      ["/h/b", "/h/a"],
    ]);
    expect(() => translate("/h/a", map)).toThrow(AssistantError);
  });
});
