// The sheet that stands in for the chat while the assistant shows another
// view: the conversation history, the options, file access or the change
// history, under a heading with a way back to the chat and the error.
// Touches: DOM (React elements only).
import { useMemo } from "react";
import { errorMessage, useCatalogue } from "../../i18n";
import type { ControllerSnapshot, View } from "../controller/types";
import { AssistantAccessPanel, type AccessActions } from "./AccessPanel";
import { ChangeHistory, type ChangeActions } from "./ChangeHistory";
import { errorCode } from "./errorCode";
import { HistorySheet, type HistoryActions } from "./HistorySheet";
import "./sheets.css";

export type SheetController = HistoryActions & ChangeActions & AccessActions & { show(view: View): void };

export type SheetSnapshot = Pick<
  ControllerSnapshot,
  | "view"
  | "error"
  | "busy"
  | "conversations"
  | "current"
  | "workingIds"
  | "completed"
  | "archivedChanges"
  | "journal"
  | "journalReady"
  | "roots"
  | "contentRoots"
  | "suggestions"
>;

export interface AssistantSheetProps {
  snapshot: SheetSnapshot;
  controller: SheetController;
  // The clock of the history's times (tests).
  now?: () => number;
  // The volume listing of the access panel (tests).
  volumes?: () => Promise<unknown>;
}


function OptionsSheet({ controller }: { controller: SheetController }) {
  const texts = useCatalogue()();
  return (
    <div className="assistant-options">
      <button type="button" onClick={() => controller.show("access")}>
        {texts.assistant.access}
      </button>
      <button type="button" onClick={() => controller.show("changes")}>
        {texts.assistant.changes}
      </button>
      <p className="assistant-sheet-note">{texts.assistant.privacy}</p>
    </div>
  );
}

export function AssistantSheet({ snapshot, controller, now, volumes }: AssistantSheetProps) {
  const texts = useCatalogue()();
  const { view, error, conversations, completed, archivedChanges } = snapshot;
  const plans = useMemo(
    () => [...conversations.flatMap((one) => one.completed ?? []), ...completed, ...archivedChanges],
    [conversations, completed, archivedChanges],
  );
  if (view === "chat") return null;
  const stopped = errorCode(error) === "assistant_stopped";
  return (
    <section className="assistant-sheet" aria-label={texts.assistant[view]}>
      <header className="assistant-sheet-heading">
        <h2>{texts.assistant[view]}</h2>
        <button type="button" aria-label={texts.common.close} onClick={() => controller.show("chat")}>
          ×
        </button>
      </header>
      {error !== null && error !== undefined && (
        <p role={stopped ? "status" : "alert"} className={stopped ? "assistant-sheet-status" : "assistant-sheet-error"}>
          {errorMessage(error)}
        </p>
      )}
      {view === "history" && (
        <HistorySheet
          conversations={snapshot.conversations}
          current={snapshot.current}
          workingIds={snapshot.workingIds}
          controller={controller}
          {...(now !== undefined ? { now } : {})}
        />
      )}
      {view === "options" && <OptionsSheet controller={controller} />}
      {view === "access" && (
        <AssistantAccessPanel
          roots={snapshot.roots}
          contentRoots={snapshot.contentRoots}
          suggestions={snapshot.suggestions}
          workingIds={snapshot.workingIds}
          error={error}
          controller={controller}
          {...(volumes !== undefined ? { volumes } : {})}
        />
      )}
      {view === "changes" && (
        <ChangeHistory
          plans={plans}
          journal={snapshot.journal}
          journalReady={snapshot.journalReady}
          busy={snapshot.busy || snapshot.workingIds.length > 0}
          controller={controller}
        />
      )}
    </section>
  );
}
