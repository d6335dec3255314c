// The command bar: a modal request box that sends with the window's folder
// and selection as context. Closing it gives the focus back to where it
// was, or to the first selected row when that element has gone.
// Touches: DOM (its dialog element, document focus).
import { useEffect, useRef, useState } from "react";
import { useCatalogue } from "../../i18n";
import { SafeName } from "../../kit/SafeName";
import { useControllerSnapshot, type ChatController, type FileContext } from "./chatContext";
import { composing } from "./Composer";
import "./chat.css";

export interface CommandBarProps {
  controller: Pick<ChatController, "subscribe" | "getSnapshot">;
  context: FileContext;
  initial: string;
  onClose(): void;
  onSubmit(text: string, context: FileContext): void;
}

const maxText = 10_000;
const shownNames = 3;

function contextLine(context: FileContext): { count: number; names: string[] } {
  const local = context.localFiles ?? [];
  const named = local.length > 0 ? local : context.selectedItems;
  return { count: named.length, names: named.slice(0, shownNames).map((one) => one.name) };
}

export function CommandBar({ controller, context, initial, onClose, onSubmit }: CommandBarProps) {
  const texts = useCatalogue()();
  const snapshot = useControllerSnapshot(controller);
  const dialog = useRef<HTMLDialogElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(initial.slice(0, maxText));
  const latest = useRef({ onClose, firstSelected: context.selectedItems[0]?.id });
  latest.current = { onClose, firstSelected: context.selectedItems[0]?.id };

  useEffect(() => {
    const element = dialog.current;
    const opener = document.activeElement;
    if (element !== null && !element.open) element.showModal();
    input.current?.focus();
    return () => {
      if (element?.isConnected) return;
      const row = latest.current.firstSelected === undefined ? null : document.getElementById(`row-${latest.current.firstSelected}`);
      const target = opener instanceof HTMLElement && opener.isConnected && opener !== document.body ? opener : row;
      target?.focus();
    };
  }, []);

  const state = snapshot.busy ? "busy" : !snapshot.ready ? "notReady" : "ready";
  const blank = text.trim() === "";
  const submit = () => {
    if (state === "ready" && !blank) onSubmit(text.trim(), context);
  };
  const line = contextLine(context);

  return (
    <dialog
      ref={dialog}
      className="command-bar"
      aria-label={texts.assistant.commandTitle}
      onCancel={(event) => {
        event.preventDefault();
        latest.current.onClose();
      }}
    >
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <input
          ref={input}
          value={text}
          maxLength={maxText}
          placeholder={texts.assistant.commandPlaceholder}
          aria-label={texts.assistant.commandTitle}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (composing(event)) {
              // Enter confirms the input method's text, never the form.
              if (event.key === "Enter") event.preventDefault();
              return;
            }
            if (event.key === "Escape") {
              event.preventDefault();
              latest.current.onClose();
            }
          }}
        />
        <p className="command-bar-context">
          <SafeName name={context.folderName} />
          {line.count > 0 && (
            <>
              {" · "}
              {texts.assistant.contextCount(line.count)}
              {" · "}
              {line.names.map((name, index) => (
                <span key={`${index}:${name}`}>
                  {index > 0 && ", "}
                  <SafeName name={name} />
                </span>
              ))}
            </>
          )}
        </p>
        <footer>
          <span className="assistant-hint">
            {state === "busy" ? texts.assistant.pending : state === "notReady" ? texts.assistant.working : texts.assistant.commandHint}
          </span>
          <button type="submit" className="primary" disabled={state !== "ready" || blank}>
            {texts.assistant.send}
          </button>
        </footer>
      </form>
    </dialog>
  );
}
