// Mouse and keys on the file list's rows, and the window's command keys:
// clicks select (Shift extends, ⌘ or Ctrl toggles), arrow keys move the
// selection (Shift extends) and the focus with it, a double click opens a
// folder, and ⌘-keys run their commands.
// Touches: DOM (focus of rows, the document's key events).
import { useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import type { FileRowHandlers } from "./FileRow";
import { commandForKey, type FileCommand } from "./fileCommands";
import type { Row } from "./rows";
import { isMovementKey, selectAfterClick, selectAfterMovement, type Selection } from "./selection";

export function focusRow(id: string | null): void {
  if (id === null) return;
  document.getElementById(`row-${id}`)?.focus({ preventScroll: false });
}

interface RowInputOptions {
  visibleIds: readonly string[];
  selection: Selection;
  setSelection: (selection: Selection) => void;
  inTrash: boolean;
  onOpenFolder: (row: Row) => void;
  onCommand: (command: FileCommand) => void;
}

function isEditing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

export function useRowInput(options: RowInputOptions): FileRowHandlers {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const inList = event.target instanceof HTMLElement && event.target.closest(".file-table") !== null;
      const command = commandForKey(event, { editing: isEditing(event.target), inList, inTrash: latest.current.inTrash });
      if (command === null) return;
      event.preventDefault();
      latest.current.onCommand(command);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return {
    onMouseDown: () => {},
    onClick: (event: MouseEvent<HTMLTableRowElement>, row: Row) => {
      const { selection, visibleIds, setSelection } = latest.current;
      setSelection(selectAfterClick(selection, visibleIds, row.id, { shift: event.shiftKey, toggle: event.metaKey || event.ctrlKey }));
    },
    onDoubleClick: (_event: MouseEvent<HTMLTableRowElement>, row: Row) => {
      if (row.kind === "folder" && !latest.current.inTrash) latest.current.onOpenFolder(row);
      else latest.current.onCommand("open");
    },
    onKeyDown: (event: KeyboardEvent<HTMLTableRowElement>) => {
      if (!isMovementKey(event.key) || event.metaKey || event.ctrlKey || event.altKey) return;
      event.preventDefault();
      const { selection, visibleIds, setSelection } = latest.current;
      const next = selectAfterMovement(selection, visibleIds, event.key, event.shiftKey);
      setSelection(next);
      focusRow(next.lead);
    },
    onContextMenu: (event: MouseEvent<HTMLTableRowElement>) => event.preventDefault(),
    onRestore: () => latest.current.onCommand("restore"),
  };
}
