// The chat's message box: the conversation's draft, the context chips with
// their remove buttons, the @ mentions (fetched 180 ms after the last
// change) and the send or stop button. Enter sends unless an input method
// is composing; Shift+Enter makes a new line.
// Touches: DOM (the text area's size, caret and focus), timers.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent } from "react";
import { useCatalogue } from "../../i18n";
import { SafeName } from "../../kit/SafeName";
import {
  contextChips,
  currentConversation,
  draftContextOf,
  mentionQuery,
  readMention,
  sentContext,
  takeMention,
  withMention,
  type ChatController,
  type FileContext,
  type Mention,
} from "./chatContext";
import type { ControllerSnapshot } from "../controller/types";

export const mentionDelayMs = 180;
const maxText = 10_000;
const minHeight = 40;
const maxHeight = 184;

export interface ComposerHandle {
  focus(): void;
  // The box has the focus or holds text.
  inUse(): boolean;
}

export interface ComposerProps {
  controller: ChatController;
  snapshot: ControllerSnapshot;
  fileContext?: FileContext;
}

interface MentionList {
  at: number;
  query: string;
  loading: boolean;
  results: Mention[];
  highlight: number;
}

// True while an input method composes: its Enter confirms the composition.
export const composing = (event: KeyboardEvent) => event.nativeEvent.isComposing || event.keyCode === 229;

function grow(area: HTMLTextAreaElement | null): void {
  if (area === null) return;
  area.style.height = "auto";
  area.style.height = `${Math.min(Math.max(area.scrollHeight, minHeight), maxHeight)}px`;
}

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer({ controller, snapshot, fileContext }, ref) {
  const texts = useCatalogue()();
  const area = useRef<HTMLTextAreaElement>(null);
  const conversation = currentConversation(snapshot);
  const draft = conversation?.draft ?? "";
  const removed = Array.isArray(conversation?.removedContext) ? (conversation.removedContext as string[]) : [];
  const context = draftContextOf(conversation, fileContext);
  const chips = contextChips(context, removed);
  const [mentions, setMentions] = useState<MentionList | null>(null);
  const request = useRef(0);

  useImperativeHandle(ref, () => ({
    focus: () => area.current?.focus(),
    inUse: () => document.activeElement === area.current || (area.current?.value ?? "") !== "",
  }));

  useEffect(() => grow(area.current), [draft]);

  // Fetches the mentions of the query 180 ms after it last changed.
  const query = mentions?.query;
  const open = mentions !== null;
  useEffect(() => {
    if (!open || query === undefined) return;
    const ticket = ++request.current;
    const timer = setTimeout(() => {
      controller
        .mentions(query)
        .then((found) => {
          if (ticket !== request.current) return;
          const results = found.map(readMention).filter((one): one is Mention => one !== null);
          setMentions((list) => (list === null ? null : { ...list, loading: false, results, highlight: 0 }));
        })
        .catch(() => {
          if (ticket === request.current) setMentions((list) => (list === null ? null : { ...list, loading: false, results: [] }));
        });
    }, mentionDelayMs);
    return () => clearTimeout(timer);
  }, [controller, open, query]);

  const closeMentions = () => {
    request.current += 1;
    setMentions(null);
  };

  const change = (text: string, caret: number) => {
    controller.draft(text);
    const found = mentionQuery(text, caret);
    if (found === null) closeMentions();
    else if (found.query !== mentions?.query || found.at !== mentions.at) {
      setMentions({ ...found, loading: true, results: [], highlight: 0 });
    }
  };

  const take = (mention: Mention) => {
    const element = area.current;
    if (element === null || mentions === null) return;
    const caret = element.selectionStart ?? element.value.length;
    const next = takeMention(element.value, caret, mentions.at);
    controller.draft(next.text);
    controller.draftContext(withMention(context, mention), removed);
    closeMentions();
    requestAnimationFrame(() => {
      element.focus();
      element.setSelectionRange(next.caret, next.caret);
    });
  };

  const removeChip = (key: string) => controller.draftContext(conversation?.draftContext as FileContext | undefined, [...removed, key]);

  const busy = snapshot.busy;
  const canSend = snapshot.ready && draft.trim() !== "";
  const send = () => {
    if (!canSend) return;
    if (controller.send(draft, sentContext(context, removed))) {
      controller.draftContext(undefined, []);
      closeMentions();
      area.current?.focus();
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (composing(event)) return;
    if (mentions !== null && mentions.results.length > 0) {
      const count = mentions.results.length;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : count - 1;
        setMentions({ ...mentions, highlight: (mentions.highlight + step) % count });
        return;
      }
      if (event.key === "Enter") {
        event.preventDefault();
        take(mentions.results[mentions.highlight]!);
        return;
      }
    }
    if (mentions !== null && event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeMentions();
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      // A question takes the answer even while the run waits on it.
      if (!busy || snapshot.question !== null || snapshot.plan !== null) send();
    }
  };

  const placeholder =
    snapshot.plan !== null ? texts.assistant.correctionPlaceholder : snapshot.question !== null ? texts.assistant.answerPlaceholder : texts.assistant.message;

  return (
    <form
      className="assistant-composer"
      onSubmit={(event) => {
        event.preventDefault();
        send();
      }}
    >
      {chips.length > 0 && (
        <ul className="assistant-chips">
          {chips.map((chip) => (
            <li key={chip.key}>
              <button
                type="button"
                className="assistant-chip"
                title={texts.assistant.removeContext}
                aria-label={`${texts.assistant.removeContext}: ${chip.name}`}
                onClick={() => removeChip(chip.key)}
              >
                <SafeName name={chip.name} />
                <span aria-hidden="true">×</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {mentions !== null && (
        <div className="assistant-mentions" role="listbox" aria-label={texts.assistant.mentions}>
          {mentions.loading ? (
            <p className="assistant-mention-state">{texts.assistant.mentionLoading}</p>
          ) : mentions.results.length === 0 ? (
            <p className="assistant-mention-state">{texts.assistant.mentionEmpty}</p>
          ) : (
            mentions.results.map((mention, index) => (
              <div
                key={"path" in mention ? `p:${mention.path}` : `c:${mention.id}`}
                role="option"
                aria-selected={index === mentions.highlight}
                className="assistant-mention"
                onMouseDown={(event) => {
                  event.preventDefault();
                  take(mention);
                }}
              >
                <SafeName name={mention.name} />
              </div>
            ))
          )}
        </div>
      )}
      <div className="assistant-composer-row">
        <textarea
          ref={area}
          id="assistant-message"
          rows={1}
          maxLength={maxText}
          value={draft}
          disabled={!snapshot.ready}
          placeholder={placeholder}
          aria-label={texts.assistant.message}
          onChange={(event) => change(event.target.value, event.target.selectionStart ?? event.target.value.length)}
          onKeyDown={onKeyDown}
        />
        {busy ? (
          <button type="button" className="assistant-stop" aria-label={texts.assistant.stop} title={texts.assistant.stop} onClick={() => controller.stop()}>
            ■
          </button>
        ) : (
          <button type="submit" className="primary" disabled={!canSend}>
            {texts.assistant.send}
          </button>
        )}
      </div>
      <p className="assistant-hint">{texts.assistant.mentionHint}</p>
    </form>
  );
});
