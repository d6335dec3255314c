import { expect, it } from "vitest";
import { utf8Length } from "./utf8";

it.each(["", "abc", "żółw", "€", "🙂", "a\uD800b", "\uDC00", "x🙂ż€\uD83D"])("counts %j as the encoder does", (text) => {
  expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
});

// Long texts go through the encoder in pieces: pairs and lone surrogates that
// fall on a piece's edge must count as in one pass.
it.each([
  ["pairs across every edge", "a🙂".repeat(70_000)],
  ["three-byte units across edges", "ż€x".repeat(40_000)],
  ["a lone high surrogate at the end", `${"b".repeat(70_000)}\uD83D`],
  ["lone surrogates inside", "\uDC00a\uD800".repeat(30_000)],
])("counts a long text with %s as the encoder does", (_, text) => {
  expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
});
