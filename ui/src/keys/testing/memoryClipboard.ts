// A clipboard holding one text that may be read and written at any time (as
// a native clipboard would), whose reads and writes can be made to fail: for
// the clearing rules of copyThenClear on their own. The web view's clipboard,
// which refuses writes without a gesture, is the shell fake's WebViewClipboard.
// Touches: nothing outside itself.
import { vi } from "vitest";
import type { TextClipboard } from "../copyThenClear";

export function memoryClipboard(initial = "") {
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
