// The conversation history: a search field, the conversations grouped by
// age with how long ago each changed, and rename, pin and delete.
// Arrow keys move between the conversations, Home and End to the ends.
// Touches: DOM (React elements, focus and key events), timers.
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { useCatalogue } from "../../i18n";
import { SafeName } from "../../kit/SafeName";
import type { Conversation } from "../controller/types";
import { conversationPreview, findConversations, groupByAge, relativeTime } from "./sheets";

const maxTitle = 100;
const minute = 60_000;

export interface HistoryActions {
  select(id: string): void;
  rename(id: string, title: string): void;
  pin(id: string): void;
  deleteConversation(id: string): Promise<void>;
}

export interface HistorySheetProps {
  conversations: readonly Conversation[];
  current: string | null;
  workingIds: readonly string[];
  controller: HistoryActions;
  // The clock, for tests; the sheet refreshes its times every minute.
  now?: () => number;
}

function useMinuteClock(now: () => number): number {
  const [time, setTime] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => setTime(now()), minute);
    return () => clearInterval(timer);
  }, [now]);
  return time;
}

function RenameField({ title, onSave, onCancel }: { title: string; onSave(title: string): void; onCancel(): void }) {
  const texts = useCatalogue()();
  const [text, setText] = useState(title);
  return (
    <form
      className="assistant-history-rename"
      onSubmit={(event) => {
        event.preventDefault();
        onSave(text);
      }}
    >
      <input
        type="text"
        aria-label={texts.assistant.titleLabel}
        value={text}
        maxLength={maxTitle}
        autoFocus
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }}
      />
      <button type="submit">{texts.common.save}</button>
    </form>
  );
}

// Arrow Up and Down cycle through the conversation buttons; Home and End
// go to the first and the last. Keys typed into a field stay there.
function moveFocus(event: KeyboardEvent<HTMLElement>): void {
  if (!["ArrowUp", "ArrowDown", "Home", "End"].includes(event.key) || event.target instanceof HTMLInputElement) return;
  const buttons = Array.from(event.currentTarget.querySelectorAll<HTMLButtonElement>("button[data-conversation]"));
  if (buttons.length === 0) return;
  event.preventDefault();
  const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
  const last = buttons.length - 1;
  const next =
    event.key === "Home" ? 0 : event.key === "End" ? last : event.key === "ArrowDown" ? (at === last ? 0 : at + 1) : at <= 0 ? last : at - 1;
  buttons[next]!.focus();
}

export function HistorySheet({ conversations, current, workingIds, controller, now = Date.now }: HistorySheetProps) {
  const texts = useCatalogue()();
  const time = useMinuteClock(now);
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  // The search reads every message: not again for a streamed word of a
  // running conversation, which leaves the list as it is.
  const found = useMemo(() => findConversations(conversations, query), [conversations, query]);
  const groups = useMemo(() => groupByAge(found, time), [found, time]);
  const working = new Set(workingIds);
  return (
    <div className="assistant-history">
      <input
        type="search"
        aria-label={texts.assistant.searchHistory}
        placeholder={texts.assistant.searchHistory}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {found.length === 0 && <p className="assistant-sheet-note">{texts.assistant.emptyHistory}</p>}
      <div onKeyDown={moveFocus}>
        {groups.map(({ group, conversations: members }) => (
          <section key={group} className="assistant-history-group">
            <h3>{texts.assistant[group]}</h3>
            <ul>
              {members.map((conversation) => {
                const runs = working.has(conversation.id);
                return (
                  <li key={conversation.id} className="assistant-history-entry">
                    {renaming === conversation.id ? (
                      <RenameField
                        title={conversation.title}
                        onSave={(title) => {
                          controller.rename(conversation.id, title);
                          setRenaming(null);
                        }}
                        onCancel={() => setRenaming(null)}
                      />
                    ) : (
                      <button
                        type="button"
                        data-conversation
                        className="assistant-history-item"
                        aria-current={conversation.id === current || undefined}
                        onClick={() => controller.select(conversation.id)}
                      >
                        <span className="assistant-history-title">
                          {conversation.pinned === true && "● "}
                          <SafeName name={conversation.title} />
                        </span>
                        <span className="assistant-history-preview">
                          <SafeName name={conversationPreview(conversation)} />
                        </span>
                        <span className="assistant-activity-detail">
                          {relativeTime(conversation.updatedAt, time)}
                          {runs && ` · ${texts.assistant.busyBadge}`}
                        </span>
                      </button>
                    )}
                    <div className="assistant-history-actions">
                      <button type="button" onClick={() => setRenaming(conversation.id)}>
                        {texts.assistant.renameChat}
                      </button>
                      <button type="button" onClick={() => controller.pin(conversation.id)}>
                        {conversation.pinned === true ? texts.assistant.unpin : texts.assistant.pin}
                      </button>
                      <button type="button" disabled={runs} onClick={() => void controller.deleteConversation(conversation.id)}>
                        {texts.assistant.deleteChat}
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </div>
    </div>
  );
}
