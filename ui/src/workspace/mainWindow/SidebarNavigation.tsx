// The sidebar's places: the cloud root, its top-level folders, Shared,
// Buckets, Recently Deleted and help, with a context menu on a folder that
// starts an upload request for it. The window owns the place; this only
// shows it and reports the user's choices.
// Touches: DOM (a menu rendered into the document body, focus, document clicks, timers).
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import type { PrivacyLevel } from "../../i18n/phrases";
import { useCatalogue } from "../../i18n";
import { Icon, PrivacyBadge, SafeName, safeName } from "../../kit";
import { CollectFilesEntry } from "../buckets/CollectFilesEntry";
import { BUCKETS, SHARES, TRASH, type Place } from "./navigation";

export interface SidebarFolder {
  id: string;
  name: string;
  encrypted: boolean;
  privacyLevel: PrivacyLevel;
  effectivePrivacyLevel: PrivacyLevel;
}

export interface SidebarNavigationProps {
  folders: readonly SidebarFolder[];
  place: Place;
  onNavigate: (place: Place) => void;
  // False when a host hides the navigation: then no entry is current.
  active?: boolean;
  onHelp?: () => void;
  onCollect?: (folder: SidebarFolder) => void;
  disabled?: boolean;
}

// The folder list keeps its scrolling mark this long after the last scroll.
export const SCROLLING_MARK_MS = 700;
// The menu keeps this much room to the right and below the point it opens at.
export const MENU_ROOM = { right: 280, bottom: 80 } as const;

export interface Point {
  x: number;
  y: number;
}

// Where a folder menu opens so that it stays inside a viewport of that size.
export function folderMenuPosition(at: Point, viewport: { width: number; height: number }): Point {
  return {
    x: Math.max(0, Math.min(at.x, viewport.width - MENU_ROOM.right)),
    y: Math.max(0, Math.min(at.y, viewport.height - MENU_ROOM.bottom)),
  };
}

interface OpenMenu {
  folder: SidebarFolder;
  at: Point;
  entry: HTMLElement;
}

function useScrollingMark() {
  const [scrolling, setScrolling] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const onScroll = () => {
    setScrolling(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setScrolling(false);
    }, SCROLLING_MARK_MS);
  };
  return { scrolling, onScroll };
}

interface FolderMenuProps {
  menu: OpenMenu;
  disabled: boolean;
  onClose: (returnFocus: boolean) => void;
  onCollect: (folder: SidebarFolder) => void;
}

function FolderMenu({ menu, disabled, onClose, onCollect }: FolderMenuProps) {
  const texts = useCatalogue()();
  const element = useRef<HTMLDivElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useLayoutEffect(() => {
    const box = element.current;
    if (!box) return;
    const first = box.querySelector<HTMLButtonElement>("button:not(:disabled)");
    (first ?? box).focus();
  }, []);

  useEffect(() => {
    const onDocumentClick = () => latestClose.current(false);
    document.addEventListener("click", onDocumentClick);
    return () => document.removeEventListener("click", onDocumentClick);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    onClose(true);
  };

  return createPortal(
    <div
      ref={element}
      className="popup context-menu"
      role="menu"
      tabIndex={-1}
      aria-label={texts.files.actions(safeName(menu.folder.name))}
      style={{ position: "fixed", left: menu.at.x, top: menu.at.y }}
      onKeyDown={onKeyDown}
    >
      <CollectFilesEntry
        folder={menu.folder}
        disabled={disabled}
        menu
        onCollect={() => {
          onClose(true);
          onCollect(menu.folder);
        }}
      />
    </div>,
    document.body,
  );
}

export function SidebarNavigation({
  folders,
  place,
  onNavigate,
  active = true,
  onHelp,
  onCollect,
  disabled = false,
}: SidebarNavigationProps) {
  const texts = useCatalogue()();
  const { scrolling, onScroll } = useScrollingMark();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const menuRef = useRef(menu);
  menuRef.current = menu;

  const closeMenu = (returnFocus: boolean) => {
    const open = menuRef.current;
    menuRef.current = null;
    setMenu(null);
    if (open && returnFocus && open.entry.isConnected) open.entry.focus();
  };

  const openMenu = (folder: SidebarFolder, entry: HTMLElement, at: Point) => {
    setMenu({ folder, entry, at: folderMenuPosition(at, { width: window.innerWidth, height: window.innerHeight }) });
  };

  const folderMenuHandlers = (folder: SidebarFolder) =>
    onCollect === undefined
      ? {}
      : {
          onContextMenu: (event: MouseEvent<HTMLButtonElement>) => {
            event.preventDefault();
            openMenu(folder, event.currentTarget, { x: event.clientX, y: event.clientY });
          },
          onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => {
            if (event.key !== "ContextMenu" && !(event.key === "F10" && event.shiftKey)) return;
            event.preventDefault();
            const box = event.currentTarget.getBoundingClientRect();
            openMenu(folder, event.currentTarget, { x: box.left, y: box.bottom });
          },
        };

  const entry = (target: Place, className: string, content: React.ReactNode, extra: object = {}, label?: string) => {
    const current = active && place === target;
    return (
      <button
        type="button"
        className={["nav-item", className, current && "active"].filter(Boolean).join(" ")}
        aria-current={current ? "page" : undefined}
        aria-label={label}
        onClick={() => onNavigate(target)}
        {...extra}
      >
        {content}
      </button>
    );
  };

  return (
    <nav className="sidebar-navigation" aria-label={texts.files.folders}>
      <div className="sidebar-folders" data-scrolling={scrolling ? "" : undefined} onScroll={onScroll}>
        {entry(null, "sidebar-root", [<Icon key="icon" name="cloud" />, <span key="text">{texts.files.all}</span>])}
        {folders.map((folder) => (
          <div key={folder.id} className="sidebar-folder">
            {entry(
              folder.id,
              "sidebar-folder-entry",
              [
                <Icon key="icon" name="folder" />,
                <SafeName key="name" name={folder.name} />,
                <PrivacyBadge key="badge" level={folder.effectivePrivacyLevel} />,
              ],
              folderMenuHandlers(folder),
              safeName(folder.name),
            )}
          </div>
        ))}
      </div>
      <div className="sidebar-navigation-footer">
        <hr />
        {entry(SHARES, "sidebar-shares", [<Icon key="icon" name="link" />, <span key="text">{texts.sharing.global}</span>])}
        {entry(BUCKETS, "sidebar-buckets", [<Icon key="icon" name="bucket" />, <span key="text">{texts.buckets.global}</span>])}
        {entry(TRASH, "trash", [<Icon key="icon" name="bin" />, <span key="text">{texts.files.trash}</span>])}
        {onHelp && (
          <button type="button" className="nav-item sidebar-help" onClick={onHelp}>
            <Icon name="help" />
            <span>{texts.help.title}</span>
          </button>
        )}
      </div>
      {menu && onCollect && <FolderMenu menu={menu} disabled={disabled} onClose={closeMenu} onCollect={onCollect} />}
    </nav>
  );
}
