// The main window's toolbar: back and forward, the folder path, the filter
// field, the assistant button and the upload button with its menu.
// Touches: DOM (focus of the first row, pointer presses while the upload menu is open).
import { forwardRef, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useCatalogue } from "../../i18n";
import { SafeName } from "../../kit";
import { assistantShortcuts } from "../../assistant/screens/shortcuts";
import { BUCKETS, SHARES, TRASH, isManagementView, type Place } from "./navigation";

export interface ToolbarProps {
  place: Place;
  breadcrumbs: readonly { id: string; name: string }[];
  canGoBack: boolean;
  canGoForward: boolean;
  ready: boolean;
  acting: boolean;
  filter: string;
  onFilter: (filter: string) => void;
  // ArrowDown or Enter in the filter field: select the first visible row.
  onEnterList: () => void;
  onNavigate: (place: Place) => void;
  onBack: () => void;
  onForward: () => void;
  onUpload: (withOptions: boolean) => void;
  onUploadFolder: () => void;
  // Opens the assistant's command bar; without it the button is off.
  onAskAI?: () => void;
}

function Breadcrumbs({ place, breadcrumbs, onNavigate }: Pick<ToolbarProps, "place" | "breadcrumbs" | "onNavigate">) {
  const texts = useCatalogue()();
  const single =
    place === TRASH ? texts.files.trash : place === SHARES ? texts.sharing.global : place === BUCKETS ? texts.buckets.global : null;
  return (
    <nav className="breadcrumbs" aria-label={texts.files.path}>
      <button type="button" aria-current={place === null ? "page" : undefined} onClick={() => onNavigate(null)}>
        {texts.files.cloud}
      </button>
      {single !== null ? (
        <span className="crumb" aria-current="page">
          {single}
        </span>
      ) : (
        breadcrumbs.map((crumb, index) => (
          <button
            type="button"
            key={crumb.id}
            aria-current={index === breadcrumbs.length - 1 ? "page" : undefined}
            onClick={() => onNavigate(crumb.id)}
          >
            <SafeName name={crumb.name} />
          </button>
        ))
      )}
    </nav>
  );
}

type UploadChoice = "files" | "folder" | "options";

// "Upload" uploads files; "▾" beside it opens the menu of every way to
// upload, the options among them (Alt+click on "Upload" is only a shortcut
// to them, which many window managers keep for themselves).
function UploadButtons({ disabled, onUpload, onUploadFolder }: { disabled: boolean } & Pick<ToolbarProps, "onUpload" | "onUploadFolder">) {
  const texts = useCatalogue()().files;
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const shown = open && !disabled;
  useEffect(() => {
    if (!shown) return;
    const onPress = (event: PointerEvent) => {
      if (!(event.target instanceof Node && box.current?.contains(event.target))) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  }, [shown]);
  const choose = (choice: UploadChoice) => {
    setOpen(false);
    if (choice === "folder") onUploadFolder();
    else onUpload(choice === "options");
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !shown) return;
    // The menu's own Escape, not the window's.
    event.preventDefault();
    event.stopPropagation();
    setOpen(false);
    toggle.current?.focus();
  };
  const items: [UploadChoice, string][] = [
    ["files", texts.uploadFiles],
    ["folder", texts.uploadFolder],
    ["options", texts.uploadOptions],
  ];
  return (
    <div className="upload-buttons" ref={box} onKeyDown={onKeyDown}>
      <button type="button" className="button primary" disabled={disabled} onClick={(event) => onUpload(event.altKey)}>
        {texts.upload}
      </button>
      <button
        ref={toggle}
        type="button"
        className="button primary"
        disabled={disabled}
        aria-label={texts.uploadMenu}
        title={texts.uploadMenu}
        aria-haspopup="menu"
        aria-expanded={shown}
        onClick={() => setOpen(!open)}
      >
        ▾
      </button>
      {shown && (
        <div className="menu upload-menu" role="menu" aria-label={texts.uploadMenu}>
          {items.map(([choice, label]) => (
            <button key={choice} type="button" role="menuitem" onClick={() => choose(choice)}>
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export const Toolbar = forwardRef<HTMLInputElement, ToolbarProps>(function Toolbar(props, filterRef) {
  const texts = useCatalogue()();
  const { place, ready, acting, filter } = props;
  const uploadOff = place === TRASH || !ready || acting;
  // Emptied, the field keeps the user (the button itself goes away).
  const clearFilter = () => {
    props.onFilter("");
    if (typeof filterRef === "object") filterRef?.current?.focus();
  };
  const onFilterKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "Enter") return;
    event.preventDefault();
    props.onEnterList();
  };
  return (
    <div className="toolbar" data-velun-drag-region="">
      <button type="button" className="icon-button" title={texts.files.shortcut(texts.files.back, "Ctrl+[")} aria-label={texts.files.back} disabled={!props.canGoBack} onClick={props.onBack}>
        ‹
      </button>
      <button type="button" className="icon-button" title={texts.files.shortcut(texts.files.forward, "Ctrl+]")} aria-label={texts.files.forward} disabled={!props.canGoForward} onClick={props.onForward}>
        ›
      </button>
      <Breadcrumbs place={place} breadcrumbs={props.breadcrumbs} onNavigate={props.onNavigate} />
      {!isManagementView(place) && (
        <div className="filter-field">
          <input
            ref={filterRef}
            type="search"
            aria-label={texts.files.search}
            placeholder={texts.files.search}
            value={filter}
            disabled={!ready && filter === ""}
            onChange={(event) => props.onFilter(event.target.value)}
            onKeyDown={onFilterKey}
          />
          {filter !== "" ? (
            <button type="button" className="clear-filter" aria-label={texts.files.clearFilter} onClick={clearFilter}>
              ×
            </button>
          ) : (
            <kbd className="key-hint">Ctrl+F</kbd>
          )}
        </div>
      )}
      <button
        type="button"
        className="ask-assistant"
        disabled={props.onAskAI === undefined}
        title={texts.files.shortcut(texts.assistant.commandTitle, assistantShortcuts.commandBar)}
        onClick={props.onAskAI}
      >
        <span aria-hidden="true">✦</span> <span className="ask-label">{texts.assistant.commandTitle}</span>{" "}
        <kbd className="key-hint">{assistantShortcuts.commandBar}</kbd>
      </button>
      <UploadButtons disabled={uploadOff} onUpload={props.onUpload} onUploadFolder={props.onUploadFolder} />
    </div>
  );
});
