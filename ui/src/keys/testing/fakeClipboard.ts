// A clipboard for tests holding one text, whose reads and writes can be made
// to fail as a refused permission would.
// Touches: nothing outside itself.
import { vi } from "vitest";
import type { TextClipboard } from "../copyThenClear";

export function fakeClipboard(initial = "") {
  const clipboard = {
    text: initial,
    failRead: false,
    failWrite: false,
    readText: vi.fn(async () => {
      if (clipboard.failRead) throw new DOMException("denied", "NotAllowedError");
      return clipboard.text;
    }),
    writeText: vi.fn(async (text: string) => {
      if (clipboard.failWrite) throw new DOMException("denied", "NotAllowedError");
      clipboard.text = text;
    }),
  };
  return clipboard satisfies TextClipboard;
}
