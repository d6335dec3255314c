// The assistant's side panel of the main window: resizable when open,
// folded to a one-line prompt when collapsed, and a drop zone that adds
// dragged files to the conversation by name and size (it never uploads).
// Sheets (history, options, access, change history) take the chat's place
// while the controller's view is not the chat.
// Touches: DOM (pointer capture, drag events).
import { useRef, useState, type DragEvent, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { useCatalogue } from "../../i18n";
import { ScreenBoundary } from "../../kit/ErrorBoundary";
import type { View } from "../controller/types";
import { Chat, ConversationTitle } from "./Chat";
import { currentConversation, useControllerSnapshot, type ChatController, type FileContext } from "./chatContext";
import { composing } from "./Composer";
import { assistantShortcuts } from "./shortcuts";

export interface PanelState {
  open: boolean;
  width: number;
}

export type SheetView = Exclude<View, "chat">;

export interface DockProps {
  controller: ChatController;
  panel: PanelState;
  // The panel state keeps the width within 320..640.
  onPanel(panel: PanelState): void;
  fileContext: FileContext;
  onPrompt(text: string, context: FileContext): void;
  onDropFiles(files: { name: string; size: number }[]): void;
  dropActive: boolean;
  // The sheet shown for a view other than the chat; without one the dock
  // shows the sheet's heading and its way back.
  renderSheet?: (view: SheetView, close: () => void) => ReactNode;
  onUndoTask?: (taskId: string) => void;
}

const minWidth = 320;
const maxWidth = 640;
const step = 20;

function Resizer({ panel, onPanel }: Pick<DockProps, "panel" | "onPanel">) {
  const texts = useCatalogue()();
  const drag = useRef<{ x: number; width: number } | null>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    const widths: Record<string, number> = {
      ArrowLeft: panel.width + step,
      ArrowRight: panel.width - step,
      Home: minWidth,
      End: maxWidth,
    };
    const width = widths[event.key];
    if (width === undefined) return;
    event.preventDefault();
    onPanel({ ...panel, width });
  };
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    drag.current = { x: event.clientX, width: panel.width };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent) => {
    const start = drag.current;
    if (start !== null) onPanel({ ...panel, width: start.width + (start.x - event.clientX) });
  };
  const end = () => (drag.current = null);
  return (
    <div
      className="assistant-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={texts.assistant.resize}
      aria-valuemin={minWidth}
      aria-valuemax={maxWidth}
      aria-valuenow={panel.width}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}

function CollapsedPrompt({ controller, fileContext, onPrompt }: Pick<DockProps, "controller" | "fileContext" | "onPrompt">) {
  const texts = useCatalogue()();
  const snapshot = useControllerSnapshot(controller);
  const draft = currentConversation(snapshot)?.draft ?? "";
  const submit = () => {
    if (draft.trim() === "" || snapshot.busy) return;
    onPrompt(draft, fileContext);
    controller.draft("");
  };
  return (
    <div className="assistant-collapsed-prompt">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <input
          value={draft}
          maxLength={10_000}
          placeholder={texts.assistant.message}
          aria-label={texts.assistant.message}
          onChange={(event) => controller.draft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && composing(event)) event.preventDefault();
          }}
        />
        <button type="button" className="key-hint" title={texts.assistant.commandTitle} onClick={() => onPrompt("", fileContext)}>
          {assistantShortcuts.commandBar}
        </button>
      </form>
      {snapshot.busy && <p role="status">{snapshot.plan !== null ? texts.assistant.planQuestion : texts.assistant.working}</p>}
    </div>
  );
}

export function Dock(props: DockProps) {
  const { controller, panel, onPanel, fileContext, onPrompt, onDropFiles, dropActive, renderSheet, onUndoTask } = props;
  const texts = useCatalogue()();
  const snapshot = useControllerSnapshot(controller);
  const [dragging, setDragging] = useState(false);
  const active = dropActive || dragging;

  const over = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setDragging(true);
  };
  const drop = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setDragging(false);
    const files = [...(event.dataTransfer?.files ?? [])].map((file) => ({ name: file.name, size: file.size }));
    if (files.length > 0) onDropFiles(files);
  };
  const toggle = (view: SheetView) => controller.show(snapshot.view === view ? "chat" : view);
  const sheet = panel.open && snapshot.view !== "chat" ? (snapshot.view as SheetView) : null;
  const closeSheet = () => controller.show("chat");

  return (
    <aside
      className={["assistant-dock", panel.open ? "expanded" : "collapsed", active ? "drop-active" : ""].filter(Boolean).join(" ")}
      data-assistant-drop=""
      aria-label={texts.assistant.title}
      onDragEnter={over}
      onDragOver={over}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={drop}
    >
      {panel.open && <Resizer panel={panel} onPanel={onPanel} />}
      <header className="assistant-dock-heading">
        {panel.open ? (
          <>
            <ConversationTitle controller={controller} snapshot={snapshot} />
            <button type="button" title={assistantShortcuts.newConversation} onClick={() => controller.newConversation()}>
              {texts.assistant.newChat}
            </button>
            <button type="button" aria-pressed={snapshot.view === "history"} onClick={() => toggle("history")}>
              {texts.assistant.history}
            </button>
            <button type="button" aria-pressed={snapshot.view === "options"} onClick={() => toggle("options")}>
              {texts.assistant.options}
            </button>
          </>
        ) : (
          <h2>
            <span aria-hidden="true">✦</span> {texts.assistant.title}
          </h2>
        )}
        <button type="button" className="assistant-fold" onClick={() => onPanel({ ...panel, open: !panel.open })}>
          {panel.open ? texts.assistant.collapse : texts.assistant.expand}
        </button>
      </header>
      {active && (
        <div className="assistant-drop-note" role="status">
          <p>{texts.assistant.dropConversation}</p>
          <p>{texts.assistant.dropPrivacy}</p>
        </div>
      )}
      <ScreenBoundary resetKey={`${String(panel.open)}:${sheet ?? "chat"}`}>
        {!panel.open ? (
          <CollapsedPrompt controller={controller} fileContext={fileContext} onPrompt={onPrompt} />
        ) : sheet !== null ? (
          (renderSheet?.(sheet, closeSheet) ?? (
            <section className="assistant-sheet" aria-label={texts.assistant[sheet]}>
              <h3>{texts.assistant[sheet]}</h3>
              <button type="button" onClick={closeSheet}>
                {texts.common.close}
              </button>
            </section>
          ))
        ) : (
          <Chat controller={controller} fileContext={fileContext} {...(onUndoTask !== undefined ? { onUndoTask } : {})} />
        )}
      </ScreenBoundary>
    </aside>
  );
}
