// Puts a secret text on the clipboard and takes it off again a minute later,
// unless something else has been copied since.
// Touches: the clipboard object it is given, timers.

// The part of the page's asynchronous clipboard used here.
export interface TextClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

export const clipboardClearDelayMs = 60_000;

// Resolves once the text is on the clipboard; rejects when writing fails (and
// then schedules nothing). The clearing is not cancelled by anyone: it runs
// even after the screen that copied has gone, and reports a failure to read
// or clear the clipboard with the code "clipboard_clear_failed".
export async function copyThenClear(
  text: string,
  clipboard: TextClipboard,
  report: (code: "clipboard_clear_failed") => void,
): Promise<void> {
  await clipboard.writeText(text);
  let written: string | null = text;
  setTimeout(() => {
    void (async () => {
      try {
        if ((await clipboard.readText()) === written) await clipboard.writeText("");
      } catch {
        report("clipboard_clear_failed");
      } finally {
        written = null;
      }
    })();
  }, clipboardClearDelayMs);
}
