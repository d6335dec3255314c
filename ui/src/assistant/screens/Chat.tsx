// The assistant's chat: the conversation as turns (request, activity,
// receipts, answers), the live reply and progress, the cards that wait for
// the user (access, approval, question), error bubbles with their recovery
// buttons, and the message box. It renders the controller's snapshot and
// calls its operations; it keeps nothing of the assistant's own.
// Touches: DOM (scrolling, focus, the web view's clipboard), timers.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { errorMessage, formatTime, useCatalogue } from "../../i18n";
import type { ApiError } from "../../api/errors";
import { baseName } from "../../kit/paths";
import { SafeName } from "../../kit/SafeName";
import { escapeInvisible, safeName } from "../../kit/safeText";
import type { Message } from "../contract/messages";
import type { ToolCall } from "../contract/tools";
import { mergedPlan, restoreActionsForTrashed } from "../history/changes";
import type { ControllerSnapshot, Conversation, ExecutedPlanRecord } from "../controller/types";
import type { ToolResultBlock } from "../loop/results";
import { resultValue } from "../loop/results";
import { ActivityTimeline, type TimelineHelper } from "./ActivityTimeline";
import { ApprovalCard } from "./ApprovalCard";
import { chatLayout, contentReadCount, type ChatTurn } from "./chatTurns";
import { currentConversation, useControllerSnapshot, type ChatController, type FileContext } from "./chatContext";
import { Composer, composing, type ComposerHandle } from "./Composer";
import { ExecutionProgress } from "./ExecutionProgress";
import { macFolderLabel } from "./labels";
import { Markdown } from "./Markdown";
import { PlanResults } from "./PlanResults";
import { answerSearchHits, SearchHitCards, type SearchResult } from "./SearchHits";
import "./chat.css";

export interface ChatProps {
  controller: ChatController;
  fileContext?: FileContext;
  // The receipt's "Undo everything"; by default it opens the change
  // history, where a whole task is undone.
  onUndoTask?: (taskId: string) => void;
}

const codeOf = (error: unknown) => (error as ApiError | null)?.code;
const retryAtOf = (error: unknown) => {
  const value = (error as { retryAt?: unknown } | null)?.retryAt;
  return typeof value === "number" ? value : 0;
};

// Executed plans shown for the current conversation: its stored ones and
// those of the running work not stored yet.
function plansOf(stored: readonly ExecutedPlanRecord[], running: readonly ExecutedPlanRecord[]): ExecutedPlanRecord[] {
  const known = new Set(stored.map((plan) => plan.id));
  return [...stored, ...running.filter((plan) => !known.has(plan.id))];
}

function helpersIn(helpers: Conversation["helpers"], turn: ChatTurn): TimelineHelper[] {
  return (helpers ?? []).filter((one) => one.answerIndex >= turn.start && one.answerIndex < turn.end) as TimelineHelper[];
}

// The search results of a turn, for the hit cards under its answer.
function searchResultsIn(messages: readonly Message[], turn: ChatTurn): SearchResult[] {
  const names = new Map<string, string>();
  const results: SearchResult[] = [];
  for (const message of messages.slice(turn.start, turn.end)) {
    if (typeof message.content === "string") continue;
    for (const block of message.content as { type: string; [key: string]: unknown }[]) {
      if (block.type === "tool_use") names.set(String(block.id), String(block.name));
      if (block.type === "tool_result") {
        const result = block as unknown as ToolResultBlock;
        const toolName = names.get(result.tool_use_id);
        if (toolName !== undefined) results.push({ toolName, value: resultValue(result), isError: result.is_error === true });
      }
    }
  }
  return results;
}

function CopyButton({ text, onError }: { text: string; onError: (error: unknown) => void }) {
  const texts = useCatalogue()();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    // The web view's own clipboard takes any text; the native command only ASCII.
    navigator.clipboard
      .writeText(text)
      .then(() => setCopied(true))
      .catch(onError);
  };
  return (
    <button type="button" className="assistant-copy" onClick={copy}>
      {copied ? texts.common.copied : texts.common.copy}
    </button>
  );
}

function EmptyState({ roots }: { roots: readonly string[] }) {
  const texts = useCatalogue()();
  return (
    <div className="assistant-empty">
      <span className="assistant-empty-icon" aria-hidden="true">
        ✦
      </span>
      <h3>{texts.assistant.emptyTitle}</h3>
      <p>{texts.assistant.emptyDescription}</p>
      <p className="assistant-hint">
        {roots.length > 0 ? texts.assistant.accessGranted(roots.map(macFolderLabel).join(", ")) : texts.assistant.accessWhenNeeded}
      </p>
    </div>
  );
}

function AccessCard({ controller, snapshot }: { controller: ChatController; snapshot: ControllerSnapshot }) {
  const texts = useCatalogue()();
  const request = snapshot.accessRequest!;
  const [consent, setConsent] = useState(false);
  const titles: Record<string, string> = {
    desktop: texts.assistant.desktopFolder,
    documents: texts.assistant.documentsFolder,
    downloads: texts.assistant.downloadsFolder,
    whole_mac: texts.assistant.wholeMac,
  };
  const title = request.place === "folder" ? (request.path ? baseName(request.path) : "") || texts.assistantFolderAccess.folder : (titles[request.place] ?? texts.assistantFolderAccess.folder);
  const other = snapshot.workingIds.find((id) => id !== snapshot.current);
  const otherTitle = other === undefined ? null : (snapshot.conversations.find((one) => one.id === other)?.title ?? "");
  const wholeMac = request.place === "whole_mac";
  const consentOffered = !wholeMac && (request.path === undefined || controller.contentConsentAvailable(request.path));
  return (
    <section className="assistant-card assistant-access-card" aria-label={safeName(title)}>
      <h3>
        <SafeName name={title} />
      </h3>
      {request.path !== undefined && (
        <p className="assistant-path">
          <SafeName name={request.path} />
        </p>
      )}
      <p>{texts.assistant.accessReadOnly}</p>
      {wholeMac && <p>{texts.assistant.wholeMacExplanation}</p>}
      {otherTitle !== null && <p role="status">{texts.assistant.accessWaitForConversation(escapeInvisible(otherTitle))}</p>}
      {consentOffered && (
        <label className="assistant-consent">
          <input type="checkbox" checked={consent} onChange={(event) => setConsent(event.target.checked)} />
          <span>
            {texts.assistantContent.allow}
            <small>{texts.assistantContent.explanation}</small>
          </span>
        </label>
      )}
      <div className="assistant-card-actions">
        <button type="button" className="primary" disabled={otherTitle !== null} onClick={() => void controller.resolveAccess(request.id, true, false, consent)}>
          {texts.assistant.accessAllow}
        </button>
        <button type="button" disabled={otherTitle !== null} onClick={() => void controller.resolveAccess(request.id, true, true, consent)}>
          {texts.assistantFolderAccess.pick}
        </button>
        <button type="button" onClick={() => void controller.resolveAccess(request.id, false)}>
          {texts.assistant.accessDecline}
        </button>
      </div>
      <p className="assistant-hint">{texts.assistant.accessMacNotice}</p>
    </section>
  );
}

function QuestionCard({ controller, action }: { controller: ChatController; action: ToolCall }) {
  const question = String(action.input.question ?? "");
  const options = String(action.input.options ?? "")
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  return (
    <section className="assistant-card assistant-question">
      <h3>{escapeInvisible(question)}</h3>
      <div className="assistant-card-actions">
        {options.map((option) => (
          <button type="button" key={option} onClick={() => controller.answer(option)}>
            {escapeInvisible(option)}
          </button>
        ))}
      </div>
    </section>
  );
}

// Re-renders once at `at` (milliseconds since the epoch).
function useRenderAt(at: number): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const wait = at - Date.now();
    if (wait <= 0) return;
    const timer = setTimeout(() => setTick((tick) => tick + 1), wait);
    return () => clearTimeout(timer);
  }, [at]);
}

function ErrorBubble({ controller, snapshot, plans }: { controller: ChatController; snapshot: ControllerSnapshot; plans: readonly ExecutedPlanRecord[] }) {
  const texts = useCatalogue()();
  const error = snapshot.error;
  const retryAt = retryAtOf(error);
  useRenderAt(retryAt);
  const code = codeOf(error);
  const messages = currentConversation(snapshot)?.messages ?? [];
  const lastMessage = messages[messages.length - 1];
  const stopped = code === "assistant_stopped";
  const message = code === "assistant_response_truncated" ? texts.assistantRecovery.truncated : errorMessage(error);
  const special = code === "assistant_content_policy_corrupt" || code === "assistant_journal_corrupt";
  const canRetry = !special && !stopped && lastMessage?.role === "user";
  const finish = (code === "assistant_response_truncated" || code === "invalid_response") && plans.length > 0;
  return (
    <div className={stopped ? "assistant-bubble assistant-stopped" : "assistant-bubble assistant-error"} role={stopped ? "status" : "alert"}>
      <p>{message}</p>
      {retryAt > 0 && (
        <p>
          {texts.assistant.retryAfter} {formatTime(retryAt)}
        </p>
      )}
      {code === "assistant_content_policy_corrupt" && (
        <button type="button" onClick={() => void controller.repairContentProtection()}>
          {texts.assistantContentRecovery.repair}
        </button>
      )}
      {code === "assistant_journal_corrupt" && (
        <button type="button" onClick={() => void controller.recoverProtection()}>
          {texts.assistant.recoverProtection}
        </button>
      )}
      {canRetry && (
        <button type="button" disabled={snapshot.busy || retryAt > Date.now()} onClick={() => controller.retry()}>
          {finish ? texts.assistantRecovery.finish : texts.common.retry}
        </button>
      )}
    </div>
  );
}

// The line shown while the run works with nothing else to show.
function BusyLine({ snapshot }: { snapshot: ControllerSnapshot }) {
  const texts = useCatalogue()();
  const found = snapshot.timeline.reduce((sum, entry) => sum + (entry.count ?? 0), 0);
  const text =
    snapshot.preparingCount > 0
      ? texts.assistant.preparingFiles(snapshot.preparingCount, Math.max(found, snapshot.preparingCount))
      : found > 0
        ? texts.assistant.arrangingFiles(found)
        : texts.assistant.working;
  return (
    <div className="assistant-busy" role="status">
      <p>
        <span className="assistant-spinner" aria-hidden="true" />
        {text}
      </p>
      <div className="assistant-skeleton" aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
    </div>
  );
}

interface TurnListProps {
  turns: readonly ChatTurn[];
  loosePlans: readonly ExecutedPlanRecord[];
  helpers: Conversation["helpers"];
  busy: boolean;
  // The message index whose answer offers a new answer; -1 for none.
  regenerable: number;
  tasks: ReturnType<ChatController["getChangeTasks"]>;
  controller: ChatController;
  onUndoTask: ChatProps["onUndoTask"];
}

// The conversation's turns and loose receipts. Memoised: while a reply
// streams, only its own bubble changes, and a long conversation must not
// render again with every few words.
const TurnList = memo(function TurnList({ turns, loosePlans, helpers, busy, regenerable, tasks, controller, onUndoTask }: TurnListProps) {
  const texts = useCatalogue()();
  const receipt = (plan: ExecutedPlanRecord) => {
    const task = tasks.find((one) => one.plans.some((member) => member.id === plan.id));
    return (
      <PlanResults
        key={plan.id}
        plan={plan}
        busy={busy}
        canUndo={task !== undefined && controller.canUndoTask(task)}
        restoresFromCloud={task !== undefined && restoreActionsForTrashed(mergedPlan(task)).length > 0}
        hasJournal={plan.journal.length > 0}
        onUndo={() => task !== undefined && (onUndoTask !== undefined ? onUndoTask(task.id) : controller.restorePlan(task))}
        onOpenTrash={() => void controller.openMacTrash()}
        onReveal={(path) => void controller.reveal(path)}
        onOpenCloud={(folderId, itemId) => controller.openCloud(folderId, itemId)}
      />
    );
  };
  return (
    <>
      {turns.map((turn, index) => {
        const last = index === turns.length - 1;
        const read = contentReadCount(turn.activities);
        return (
          <article key={turn.start} className="assistant-turn">
            {turn.userText !== "" && (
              <div className="assistant-bubble assistant-user">
                <Markdown text={turn.userText} />
              </div>
            )}
            <ActivityTimeline entries={turn.activities} running={busy && last} helpers={helpersIn(helpers, turn)} excerpts={turn.excerpts} />
            {turn.plans.map(receipt)}
            {read > 0 && <p className="assistant-hint">{texts.assistantContent.summary(read)}</p>}
            {turn.answers
              .filter((answer) => !answer.hidden)
              .map((answer) => (
                <div key={answer.index} className="assistant-bubble assistant-answer">
                  <Markdown text={answer.text} />
                  <div className="assistant-answer-actions">
                    <CopyButton text={answer.text} onError={(error) => controller.reportError(error)} />
                    {answer.index === regenerable && (
                      <button type="button" onClick={() => controller.regenerate()}>
                        {texts.assistant.retryAnswer}
                      </button>
                    )}
                  </div>
                </div>
              ))}
          </article>
        );
      })}
      {loosePlans.map(receipt)}
    </>
  );
});

export function Chat({ controller, fileContext, onUndoTask }: ChatProps) {
  const texts = useCatalogue()();
  const snapshot = useControllerSnapshot(controller);
  const conversation = currentConversation(snapshot);
  const composer = useRef<ComposerHandle>(null);
  const end = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const messages = conversation?.messages ?? [];
  // Keyed on the lists, not the snapshot: a streamed text update changes
  // neither, and the turns above the reply then stay as they are.
  const stored = conversation?.completed;
  const plans = useMemo(() => plansOf(stored ?? [], snapshot.completed), [stored, snapshot.completed]);
  const layout = useMemo(
    () => chatLayout({ messages, activities: conversation?.activities ?? [], plans, live: true }),
    [messages, conversation?.activities, plans],
  );
  const tasks = useMemo(() => controller.getChangeTasks(), [controller, plans, snapshot.journal, snapshot.journalReady]);

  // The end comes into view with new text, a busy change or a new message.
  // The bodies are blocks: a browser whose scrollIntoView returns a promise
  // would otherwise hand it to React as the effect's clean-up, which breaks
  // the next update.
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [snapshot.text, snapshot.busy, messages.length]);
  // A new plan or access request scrolls to its card.
  useEffect(() => {
    card.current?.scrollIntoView?.({ block: "nearest" });
  }, [snapshot.plan, snapshot.accessRequest]);
  // Showing the chat or another conversation puts the focus in the box; the
  // first conversation appearing as the assistant starts takes nothing from
  // the window.
  const shown = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    const before = shown.current;
    shown.current = snapshot.current;
    if (snapshot.current !== null && before !== null) composer.current?.focus();
  }, [snapshot.current]);

  // Worked out again when the messages, plans or language change, not with
  // every streamed word: the hits parse the last turn's tool results.
  const hits = useMemo(() => {
    const lastTurn = layout.turns[layout.turns.length - 1];
    const lastAnswer = lastTurn?.answers.filter((answer) => !answer.hidden).pop();
    return lastTurn !== undefined && lastAnswer !== undefined ? answerSearchHits(lastAnswer.text, searchResultsIn(messages, lastTurn)) : [];
  }, [layout, messages, texts]);
  // The waiting plan has an item without a result in an executed plan.
  const planPending = useMemo(() => {
    if (snapshot.plan === null) return false;
    const decided = new Set(plans.flatMap((plan) => plan.results.map((result) => result.tool_use_id)));
    return !snapshot.plan.items.every((item) => decided.has(item.action.id));
  }, [plans, snapshot.plan]);

  const busy = snapshot.busy;
  const lastTurn = layout.turns[layout.turns.length - 1];
  const lastIndex = messages.length - 1;
  const empty = messages.length === 0 && !busy && snapshot.plan === null && snapshot.error === null;
  const waiting = snapshot.waitingFor;
  const nothingShown =
    snapshot.plan === null && snapshot.question === null && snapshot.accessRequest === null && snapshot.progress === null && waiting === null && snapshot.executingPlan === null;
  const stopText = errorMessage(snapshot.error);
  const lastMessage = messages[lastIndex];
  const lastIsStop = lastMessage?.role === "assistant" && lastTurn?.answers[lastTurn.answers.length - 1]?.text === stopText;

  return (
    <div className="assistant-chat">
      <div className="assistant-conversation" aria-live="polite">
        {empty && <EmptyState roots={snapshot.roots} />}
        <TurnList
          turns={layout.turns}
          loosePlans={layout.loosePlans}
          helpers={conversation?.helpers}
          busy={busy}
          regenerable={!busy && snapshot.plan === null ? lastIndex : -1}
          tasks={tasks}
          controller={controller}
          onUndoTask={onUndoTask}
        />
        {snapshot.text !== "" && (
          <div className="assistant-bubble assistant-answer assistant-streaming">
            <Markdown text={snapshot.text} />
          </div>
        )}
        {snapshot.executingPlan !== null && <ExecutionProgress items={snapshot.executingPlan.items} progress={snapshot.progress} />}
        {!busy && (
          <SearchHitCards
            hits={hits}
            onOpen={(hit) => void controller.openSearchHit(hit.path !== undefined ? { path: hit.path } : { id: hit.id, kind: hit.folder ? "folder" : "file", folderId: hit.file?.folderId ?? null })}
            onDownload={(fileId) => controller.requestDownload(fileId)}
            onShow={(path) => void controller.reveal(path)}
          />
        )}
        {waiting !== null && (
          <div className="assistant-bubble assistant-waiting" role="status">
            <p>{texts.assistant.waitingForConversation(waiting.title)}</p>
            <button type="button" onClick={() => controller.select(waiting.id)}>
              {texts.assistant.goToWaitingConversation}
            </button>
            <button type="button" onClick={() => controller.stop(waiting.id)}>
              {texts.assistant.stopOtherPlan}
            </button>
          </div>
        )}
        {busy && nothingShown && <BusyLine snapshot={snapshot} />}
        <div ref={card}>
          {snapshot.accessRequest !== null && <AccessCard key={snapshot.accessRequest.id} controller={controller} snapshot={snapshot} />}
          {planPending && snapshot.plan !== null && (
            <ApprovalCard
              key={snapshot.plan.id}
              items={snapshot.plan.items}
              {...(snapshot.plan.keptFiles !== undefined ? { keptFiles: snapshot.plan.keptFiles } : {})}
              {...(snapshot.plan.keptFolder !== undefined ? { keptFolder: snapshot.plan.keptFolder } : {})}
              {...(snapshot.plan.changeUploadDestination !== undefined
                ? { onDestinationChange: (folder: string) => snapshot.plan!.changeUploadDestination!(folder) }
                : {})}
              onApprove={async (selected, trashOriginals, changeExtensions) => {
                await controller.decide(snapshot.plan!.id, selected, trashOriginals, changeExtensions);
              }}
              onCancel={() => controller.cancelPlan(snapshot.plan!.id)}
              composerInUse={() => composer.current?.inUse() ?? false}
              onFocusComposer={() => composer.current?.focus()}
            />
          )}
          {snapshot.question !== null && <QuestionCard controller={controller} action={snapshot.question.action} />}
        </div>
        {snapshot.persistenceError !== null && (
          <div className="assistant-bubble assistant-error" role="alert">
            <p>{snapshot.persistenceError === "assistant_history_full" ? texts.assistantRecovery.historyFull : texts.assistantRecovery.storage}</p>
          </div>
        )}
        {snapshot.error !== null && !lastIsStop && <ErrorBubble controller={controller} snapshot={snapshot} plans={plans} />}
        {snapshot.remaining.length > 0 && (
          <button type="button" className="assistant-resume" disabled={busy} onClick={() => controller.resume()}>
            {texts.assistant.resume}
          </button>
        )}
        {snapshot.ready && snapshot.roots.length === 0 && (
          <p className="assistant-no-grants">
            {texts.assistant.noGrants}{" "}
            <button type="button" onClick={() => controller.show("access")}>
              {texts.assistant.grant}
            </button>
          </p>
        )}
        <div ref={end} />
      </div>
      <Composer ref={composer} controller={controller} snapshot={snapshot} {...(fileContext !== undefined ? { fileContext } : {})} />
    </div>
  );
}

// The conversation's title in the panel heading: a button that turns into
// a field; Enter or leaving it saves, Escape cancels.
export function ConversationTitle({ controller, snapshot }: { controller: ChatController; snapshot: ControllerSnapshot }) {
  const texts = useCatalogue()();
  const conversation = currentConversation(snapshot);
  const [editing, setEditing] = useState<string | null>(null);
  // Escape drops the edit; the blur that follows must not save it.
  const cancelled = useRef(false);
  if (conversation === undefined) return null;
  if (editing === null) {
    return (
      <button
        type="button"
        className="assistant-title"
        title={texts.assistant.conversationTitle(conversation.title)}
        onClick={() => {
          cancelled.current = false;
          setEditing(conversation.title);
        }}
      >
        <SafeName name={conversation.title} />
      </button>
    );
  }
  const save = () => {
    if (!cancelled.current) controller.rename(conversation.id, editing);
    cancelled.current = true;
    setEditing(null);
  };
  return (
    <input
      className="assistant-title-field"
      aria-label={texts.assistant.titleLabel}
      maxLength={100}
      autoFocus
      value={editing}
      onChange={(event) => setEditing(event.target.value)}
      onBlur={save}
      onKeyDown={(event) => {
        if (composing(event)) return;
        if (event.key === "Enter") {
          event.preventDefault();
          save();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          cancelled.current = true;
          setEditing(null);
        }
      }}
    />
  );
}
