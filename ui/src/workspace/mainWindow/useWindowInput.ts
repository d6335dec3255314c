// The main window's input in one place: row mouse and keys, the drag to
// the desktop, the document keyboard with type-to-select, and the row
// context menu's state.
// Touches: DOM (focus of rows).
import { useEffect, useRef, useState, type RefObject } from "react";
import type { FileCommand } from "./fileCommands";
import type { WindowClock } from "./clock";
import type { ContextMenuState } from "./RowContextMenu";
import type { Row } from "./rows";
import { emptyTypeBuffer, typeIntoBuffer, typeToSelectMatch } from "./search";
import { emptySelection, selectAfterMovement, singleSelection } from "./selection";
import { useDocumentKeys } from "./useDocumentKeys";
import { useDragOut, type DragOutOptions } from "./useDragOut";
import { focusRow, useRowInput } from "./useRowInput";

export interface WindowInputOptions extends DragOutOptions {
  visibleIds: readonly string[];
  dialogOpen: boolean;
  accountMenu: { open: boolean; setOpen: (open: boolean) => void };
  filterRef: RefObject<HTMLInputElement | null>;
  setFilter: (filter: string) => void;
  clock: WindowClock;
  runCommand: (command: FileCommand) => void;
  onOpenFolder: (row: Row) => void;
  onRestoreRow: (row: Row) => void;
}

export function useWindowInput(options: WindowInputOptions) {
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const typed = useRef(emptyTypeBuffer);
  const { place, selection, setSelection, rows, visibleIds } = options;

  // A menu belongs to the place it was opened in; a starting action closes it.
  useEffect(() => setContextMenu(null), [place]);
  useEffect(() => {
    if (options.acting) setContextMenu(null);
  }, [options.acting]);

  const onPress = useDragOut(options);
  const handlers = useRowInput({
    visibleIds,
    selection,
    setSelection,
    inTrash: options.inTrash,
    onOpenFolder: options.onOpenFolder,
    onCommand: options.runCommand,
    onPress,
    onOpenMenu: (row, at) => setContextMenu({ ...at, row }),
    onRestoreRow: options.onRestoreRow,
  });

  useDocumentKeys({
    inTrash: options.inTrash,
    dialogOpen: options.dialogOpen,
    menuOpen: contextMenu !== null || options.accountMenu.open,
    // A click inside a menu is that menu's own.
    closeMenus: (clicked) => {
      if (clicked?.closest(".context-menu") == null) setContextMenu(null);
      if (clicked?.closest(".account-menu") == null) options.accountMenu.setOpen(false);
    },
    filterField: () => options.filterRef.current,
    clearFilter: () => options.setFilter(""),
    clearSelection: () => setSelection(emptySelection),
    moveSelection: (key, extend) => {
      const next = selectAfterMovement(selection, visibleIds, key, extend);
      setSelection(next);
      focusRow(next.lead);
    },
    typeToSelect: (char) => {
      typed.current = typeIntoBuffer(typed.current, char, options.clock.now());
      const id = typeToSelectMatch(rows, selection.lead, typed.current.text);
      if (id === null) return;
      setSelection(singleSelection(id));
      focusRow(id);
    },
    runCommand: options.runCommand,
  });

  // Escape in the menu hands the focus back to its row.
  const closeContextMenu = (returnFocus: boolean) => {
    const row = contextMenu?.row.id ?? null;
    setContextMenu(null);
    if (returnFocus) focusRow(row);
  };

  return { handlers, contextMenu, closeContextMenu };
}
