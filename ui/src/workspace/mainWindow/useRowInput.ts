// Mouse and keys on the file list's rows: clicks select (Shift extends, ⌘ or
// Ctrl toggles), a double click opens a folder or runs "open", a press may
// start a drag to the desktop, and the secondary click, the ContextMenu key
// or Shift+F10 open the row's context menu. The window's own keys are
// useDocumentKeys'.
// Touches: DOM (focus of rows, the row's position, the window's size).
import { useRef, type KeyboardEvent, type MouseEvent } from "react";
import type { FileRowHandlers } from "./FileRow";
import type { FileCommand } from "./fileCommands";
import type { Point } from "./drag";
import { keyboardMenuPoint, menuPosition } from "./RowContextMenu";
import type { Row } from "./rows";
import { selectAfterClick, singleSelection, type Selection } from "./selection";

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
  // A primary or other press on a row (the drag-out's start).
  onPress: (event: MouseEvent<HTMLTableRowElement>, row: Row) => void;
  // Opens the context menu of row at a point of the window.
  onOpenMenu: (row: Row, at: Point) => void;
  // A trash row's own Restore: that row, whatever is selected.
  onRestoreRow: (row: Row) => void;
}

function isMenuKey(event: KeyboardEvent): boolean {
  if (event.key === "ContextMenu") return true;
  return event.key === "F10" && event.shiftKey && !event.metaKey && !event.ctrlKey && !event.altKey;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

export function useRowInput(options: RowInputOptions): FileRowHandlers {
  const latest = useRef(options);
  latest.current = options;

  // The menu acts on the selection: a row outside it becomes the selection.
  const selectForMenu = (row: Row) => {
    const { selection, setSelection } = latest.current;
    if (!selection.selected.includes(row.id)) setSelection(singleSelection(row.id));
  };

  return {
    onMouseDown: (event, row) => latest.current.onPress(event, row),
    onClick: (event: MouseEvent<HTMLTableRowElement>, row: Row) => {
      const { selection, visibleIds, setSelection } = latest.current;
      setSelection(selectAfterClick(selection, visibleIds, row.id, { shift: event.shiftKey, toggle: event.metaKey || event.ctrlKey }));
    },
    onDoubleClick: (_event: MouseEvent<HTMLTableRowElement>, row: Row) => {
      if (row.kind === "folder" && !latest.current.inTrash) latest.current.onOpenFolder(row);
      else latest.current.onCommand("open");
    },
    onKeyDown: (event: KeyboardEvent<HTMLTableRowElement>, row: Row) => {
      if (!isMenuKey(event) || event.target !== event.currentTarget) return;
      event.preventDefault();
      selectForMenu(row);
      const box = event.currentTarget.getBoundingClientRect();
      latest.current.onOpenMenu(row, menuPosition(keyboardMenuPoint(box), viewport()));
    },
    onContextMenu: (event: MouseEvent<HTMLTableRowElement>, row: Row) => {
      event.preventDefault();
      selectForMenu(row);
      latest.current.onOpenMenu(row, menuPosition({ x: event.clientX, y: event.clientY }, viewport()));
    },
    onRestore: (row: Row) => latest.current.onRestoreRow(row),
  };
}
