// What the file list shows instead of rows, and the card shown while files
// are dragged over the window.
// Touches: pure rendering (texts from the active catalogue).
import { useCatalogue } from "../../i18n";
import { BrandMark, Icon, safeName } from "../../kit";

export type EmptyVariant = "filter" | "first" | "folder";

export interface EmptyStateProps {
  variant: EmptyVariant;
  filter: string;
  // An action runs.
  disabled: boolean;
  onClearFilter: () => void;
  onUpload: () => void;
  onNewFolder: () => void;
}

function FilterEmpty({ filter, disabled, onClearFilter }: EmptyStateProps) {
  const texts = useCatalogue()();
  return (
    <div className="empty-state filter">
      <h2>{texts.empty.filterTitle(filter)}</h2>
      <p>{texts.empty.filterText}</p>
      <button type="button" disabled={disabled} onClick={onClearFilter}>
        {texts.files.clearFilter}
      </button>
    </div>
  );
}

export function EmptyState(props: EmptyStateProps) {
  const texts = useCatalogue()();
  if (props.variant === "filter") return <FilterEmpty {...props} />;
  const first = props.variant === "first";
  return (
    <div className={first ? "empty-state welcome" : "empty-state"}>
      {first && <BrandMark />}
      <h2>{first ? texts.empty.firstTitle : texts.empty.folderTitle}</h2>
      <p>{first ? texts.empty.firstText : texts.empty.folderText}</p>
      <div className="empty-actions">
        <button type="button" className="primary" disabled={props.disabled} onClick={props.onUpload}>
          {texts.files.uploadFiles}
        </button>
        {first && (
          <button type="button" disabled={props.disabled} onClick={props.onNewFolder}>
            {texts.files.newFolder}
          </button>
        )}
      </div>
      <p className="subtle">{texts.empty.dropHint}</p>
      {first && <p className="subtle">{texts.empty.copyNote}</p>}
    </div>
  );
}

export interface DropOverlayProps {
  targetName: string;
  blocked: boolean;
  // Files are over a folder row rather than the open place.
  onFolder: boolean;
  blockedMessage?: string;
}

export function DropOverlay({ targetName, blocked, onFolder, blockedMessage }: DropOverlayProps) {
  const texts = useCatalogue()().drop;
  const classes = ["drop-overlay", onFolder && "on-folder", blocked && "blocked"].filter(Boolean).join(" ");
  return (
    <div className={classes} role="status">
      <Icon name={blocked ? "info" : "upload"} />
      {blocked ? (
        <p>{blockedMessage ?? texts.blocked}</p>
      ) : (
        <>
          <p className="drop-title">{texts.title(safeName(targetName))}</p>
          <p>{texts.note}</p>
        </>
      )}
    </div>
  );
}
