import { expect, it } from "vitest";
import { utf8Length } from "./utf8";

it.each(["", "abc", "żółw", "€", "🙂", "a\uD800b", "\uDC00", "x🙂ż€\uD83D"])("counts %j as the encoder does", (text) => {
  expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
});
