// The menu-bar icon and quick-upload shortcut dialog: records a key
// combination, offers the suggested one or turns the shortcut off.
// Touches: DOM (key presses of its record button).
import { useState, type KeyboardEvent } from "react";
import { DialogShell } from "../../kit";
import { errorMessage, useCatalogue } from "../../i18n";
import { acceleratorFromEvent, shortcutDisplayText, suggestedShortcut } from "./accelerator";

// What the dialog needs of the page's desktop integration.
export interface ShortcutIntegration {
  preferences: { tray: boolean; shortcut: string | null };
  ready: boolean;
  supported: boolean;
  setTray: (enabled: boolean) => Promise<void>;
  setShortcut: (shortcut: string | null) => Promise<void>;
}

export interface ShortcutDialogProps {
  desktop: ShortcutIntegration;
  onClose: () => void;
}

// A key that is only a modifier records nothing.
const modifierKeys = new Set(["Meta", "OS", "Control", "Alt", "Shift"]);

export function ShortcutDialog({ desktop, onClose }: ShortcutDialogProps) {
  const texts = useCatalogue()().desktop;
  const [busy, setBusy] = useState(false);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<unknown>(null);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(failure);
    } finally {
      setBusy(false);
    }
  };

  const onRecordKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape") {
      setRecording(false);
      return;
    }
    if (modifierKeys.has(event.key)) return;
    const shortcut = acceleratorFromEvent(event);
    if (shortcut === null) {
      setError("desktop_shortcut_invalid");
      return;
    }
    setRecording(false);
    void run(() => desktop.setShortcut(shortcut));
  };

  const controlsOff = busy || !desktop.ready;
  const current = desktop.preferences.shortcut;

  return (
    <DialogShell title={texts.settings} onClose={onClose} preventClose={busy}>
      <label className="checkbox-label">
        <input
          type="checkbox"
          checked={desktop.preferences.tray}
          disabled={controlsOff || !desktop.supported}
          onChange={(event) => {
            const enabled = event.currentTarget.checked;
            void run(() => desktop.setTray(enabled));
          }}
        />
        {texts.showTray}
      </label>
      <p>
        {texts.shortcut}: <strong>{current ? shortcutDisplayText(current, texts.keys) : texts.disabled}</strong>
      </p>
      <p>{texts.shortcutExplanation}</p>
      <button
        type="button"
        className="button"
        disabled={controlsOff}
        onClick={() => setRecording(true)}
        onBlur={() => setRecording(false)}
        onKeyDown={onRecordKey}
      >
        {recording ? texts.recording : texts.record}
      </button>
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={controlsOff} onClick={() => void run(() => desktop.setShortcut(null))}>
          {texts.disable}
        </button>
        <button
          type="button"
          className="button"
          disabled={controlsOff}
          onClick={() => void run(() => desktop.setShortcut(suggestedShortcut))}
        >
          {texts.suggestedShortcut}
        </button>
      </div>
      {error !== null && (
        <p role="alert" className="field-error">
          {errorMessage(error)}
        </p>
      )}
      <div className="dialog-buttons">
        <button type="button" className="button primary" disabled={busy} onClick={onClose}>
          {texts.done}
        </button>
      </div>
    </DialogShell>
  );
}
