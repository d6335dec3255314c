// The context menu of a file list row: the commands for the selection, in
// the order of the File menu, with their shortcuts. Arrow keys move between
// the enabled entries; Escape hands the focus back to the row.
// Touches: DOM (focus of its entries).
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useCatalogue } from "../../i18n";
import { CollectFilesEntry } from "../buckets/CollectFilesEntry";
import { commandShortcutLabels, type CommandState, type FileCommand } from "./fileCommands";
import type { Point } from "./drag";
import type { FolderRow, Row } from "./rows";
import "./input.css";

// The menu keeps this much room to the window's right and bottom edges.
export const MENU_ROOM_RIGHT = 260;
export const MENU_ROOM_BOTTOM = 340;
// A menu opened from the keyboard sits this far into its row.
export const KEYBOARD_MENU_OFFSET: Point = { x: 40, y: 20 };

export interface ContextMenuState {
  x: number;
  y: number;
  row: Row;
}

export function menuPosition(point: Point, viewport: { width: number; height: number }): Point {
  return {
    x: Math.max(0, Math.min(point.x, viewport.width - MENU_ROOM_RIGHT)),
    y: Math.max(0, Math.min(point.y, viewport.height - MENU_ROOM_BOTTOM)),
  };
}

export function keyboardMenuPoint(rowBox: { left: number; top: number }): Point {
  return { x: rowBox.left + KEYBOARD_MENU_OFFSET.x, y: rowBox.top + KEYBOARD_MENU_OFFSET.y };
}

export interface RowContextMenuProps {
  menu: ContextMenuState;
  inTrash: boolean;
  // The selected visible rows (the menu's row among them).
  selection: readonly Row[];
  commands: CommandState;
  onCommand: (command: FileCommand) => void;
  onNewFolderInside: (folder: FolderRow) => void;
  // Starts collecting files into a folder; without it the entry is left out.
  onCollect?: (folder: FolderRow) => void;
  // returnFocus: the menu was left with Escape.
  onClose: (returnFocus: boolean) => void;
}

const itemSelector = "[role='menuitem']:not(:disabled)";

function enabledItems(menu: HTMLElement | null): HTMLElement[] {
  return menu === null ? [] : [...menu.querySelectorAll<HTMLElement>(itemSelector)];
}

export function RowContextMenu(props: RowContextMenuProps) {
  const texts = useCatalogue()();
  const element = useRef<HTMLDivElement>(null);
  const { menu, inTrash, commands, selection } = props;
  const { row } = menu;

  useEffect(() => {
    enabledItems(element.current)[0]?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      props.onClose(true);
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const items = enabledItems(element.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[next]!.focus();
  };

  const entry = (command: FileCommand, label: string, className?: string, run?: () => void): ReactNode => {
    const shortcut = commandShortcutLabels[command];
    return (
      <button
        key={`${command}-${label}`}
        type="button"
        role="menuitem"
        className={className}
        disabled={!commands[command]}
        onClick={() => {
          props.onClose(false);
          if (run) run();
          else props.onCommand(command);
        }}
      >
        <span className="menu-label">{label}</span>
        {shortcut !== undefined && <kbd className="menu-shortcut">{shortcut}</kbd>}
      </button>
    );
  };
  const divider = (key: string) => <hr key={key} role="separator" />;

  const entries: ReactNode[] = [entry("askAI", texts.assistant.askSelection), divider("ask")];
  if (inTrash) {
    entries.push(entry("restore", texts.files.restore));
  } else {
    const folder = row.kind === "folder" ? row : null;
    const singleFolder = folder !== null && selection.length === 1 && selection[0]?.id === folder.id;
    entries.push(
      entry("open", texts.selection.open),
      entry("download", texts.files.download),
      commands.versionHistory && entry("versionHistory", texts.selection.versionHistory),
      commands.uploadNewerVersion && entry("uploadNewerVersion", texts.versions.uploadNewer),
      commands.share && entry("share", texts.sharing.menu),
      divider("edit"),
      entry("rename", texts.files.rename),
      entry("move", texts.files.moveMenu),
      row.kind === "file" && entry("describe", texts.files.descriptionMenu),
      entry("protect", selection[0]?.protected === true ? texts.files.unprotect : texts.files.protect),
      folder !== null && entry("properties", texts.files.properties),
      singleFolder && props.onCollect && (
        <CollectFilesEntry
          key="collect"
          menu
          folder={folder}
          disabled={!commands.newFolder}
          onCollect={() => {
            props.onClose(false);
            props.onCollect?.(folder);
          }}
        />
      ),
      folder !== null && entry("newFolder", texts.files.newFolderInside, undefined, () => props.onNewFolderInside(folder)),
      divider("trash"),
      entry("trash", texts.selection.trash, "danger"),
    );
  }

  return (
    <div
      ref={element}
      className="context-menu popup"
      role="menu"
      aria-label={row.name}
      style={{ position: "fixed", left: `${menu.x}px`, top: `${menu.y}px` }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entries.filter(Boolean)}
    </div>
  );
}
