// One row of the file list, and the placeholder rows shown while a listing
// loads.
// A long folder renders thousands of rows: a row uses no hooks of its own,
// takes its texts from the list, and renders again only when something it
// shows changed.
// Touches: pure rendering (texts from the active catalogue).
import { memo, type KeyboardEvent, type MouseEvent } from "react";
import { catalogue, formatBytes, formatDate, type Catalogue } from "../../i18n";
import { FileIconView, Icon, PrivacyBadge, SafeName, TrashFolderSummary } from "../../kit";
import type { FileRow as FileItemRow, FolderRow, Row } from "./rows";

export interface FileRowHandlers {
  onMouseDown: (event: MouseEvent<HTMLTableRowElement>, row: Row) => void;
  onClick: (event: MouseEvent<HTMLTableRowElement>, row: Row) => void;
  onDoubleClick: (event: MouseEvent<HTMLTableRowElement>, row: Row) => void;
  onKeyDown: (event: KeyboardEvent<HTMLTableRowElement>, row: Row) => void;
  onContextMenu: (event: MouseEvent<HTMLTableRowElement>, row: Row) => void;
  onRestore: (row: Row) => void;
}

export interface FileRowProps extends FileRowHandlers {
  row: Row;
  inTrash: boolean;
  selected: boolean;
  // The one row the Tab key reaches: the lead, else the first visible row.
  focusable: boolean;
  dropTarget: boolean;
  flash: boolean;
  busy: boolean;
  // The texts of the active language, given by the list so that rows need
  // no subscription of their own; the active catalogue when absent.
  texts?: Catalogue;
  // The row's place among all rows of a list that renders only some of them.
  rowIndex?: number;
}

function rowClasses({ row, selected, dropTarget, flash }: FileRowProps): string {
  return [row.kind, selected && "selected", dropTarget && "drop-row", flash && "flash"].filter(Boolean).join(" ");
}

function nameCell(row: Row, inTrash: boolean, texts: Catalogue) {
  if (row.kind === "file") {
    return (
      <td className="filename">
        <FileIconView name={row.name} texts={texts.files} />
        <span className="name-lines">
          <SafeName name={row.name} splitExtension />
          {row.description ? <span className="file-description">{row.description}</span> : null}
        </span>
      </td>
    );
  }
  return (
    <td className="filename">
      <Icon name="folder" />
      <PrivacyBadge level={row.effectivePrivacyLevel} />
      {folderName(row, inTrash)}
    </td>
  );
}

function folderName(folder: FolderRow, inTrash: boolean) {
  if (inTrash && folder.fileCount !== undefined && folder.size !== undefined) {
    return (
      <span className="name-lines">
        <TrashFolderSummary name={folder.name} fileCount={folder.fileCount} size={folder.size} />
      </span>
    );
  }
  return <SafeName name={folder.name} />;
}

function badges(file: FileItemRow, texts: Catalogue) {
  const version = file.currentVersionNumber ?? file.versionCount;
  return (
    <>
      {file.versionCount > 1 && <span className="badge version-badge">{texts.versions.badge(version)}</span>}
      {file.protected && <span className="badge">{texts.files.protected}</span>}
      {file.area === "archive" && (
        <span className="badge" title={file.lockedUntil ? texts.files.lockedUntil(formatDate(file.lockedUntil)) : undefined}>
          {texts.files.archive}
        </span>
      )}
      {file.encrypted && <span className="badge">{texts.files.encrypted}</span>}
    </>
  );
}

function stateCell(props: FileRowProps, texts: Catalogue) {
  const { row } = props;
  if (props.inTrash) {
    return (
      <td className="state">
        <button
          type="button"
          disabled={props.busy}
          onClick={(event) => {
            event.stopPropagation();
            props.onRestore(row);
          }}
        >
          {texts.files.restore}
        </button>
      </td>
    );
  }
  return <td className="state">{row.kind === "file" ? badges(row, texts) : null}</td>;
}

function sizeText(row: Row, inTrash: boolean): string {
  if (inTrash) return row.purgeAt === undefined ? "" : formatDate(row.purgeAt);
  return row.size === undefined ? "" : formatBytes(row.size);
}

function FileRowView(props: FileRowProps) {
  const { row, inTrash } = props;
  const texts = props.texts ?? catalogue();
  const date = inTrash ? row.deletedAt : row.kind === "file" ? row.updatedAt : undefined;
  const ids = inTrash ? {} : row.kind === "file" ? { "data-file-id": row.id } : { "data-folder-id": row.id };
  return (
    <tr
      id={`row-${row.id}`}
      tabIndex={props.focusable ? 0 : -1}
      aria-selected={props.selected}
      aria-rowindex={props.rowIndex}
      data-row-id={row.id}
      {...ids}
      className={rowClasses(props)}
      draggable={false}
      onDragStart={(event) => event.preventDefault()}
      onMouseDown={(event) => props.onMouseDown(event, row)}
      onClick={(event) => props.onClick(event, row)}
      onDoubleClick={(event) => props.onDoubleClick(event, row)}
      onKeyDown={(event) => props.onKeyDown(event, row)}
      onContextMenu={(event) => props.onContextMenu(event, row)}
    >
      {nameCell(row, inTrash, texts)}
      <td className="date">{date === undefined ? "" : formatDate(date)}</td>
      <td className="size">{sizeText(row, inTrash)}</td>
      {stateCell(props, texts)}
    </tr>
  );
}

// Rows are made afresh from the listing on every filter or fetch: a row
// whose fields all hold the same values counts as unchanged.
function sameRow(a: Row, b: Row): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof Row)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.is(a[key], b[key]));
}

function sameRowProps(before: FileRowProps, after: FileRowProps): boolean {
  const keys = Object.keys(after) as (keyof FileRowProps)[];
  if (keys.length !== Object.keys(before).length) return false;
  return keys.every((key) => (key === "row" ? sameRow(before.row, after.row) : Object.is(before[key], after[key])));
}

export const FileRow = memo(FileRowView, sameRowProps);

const skeletonWidths = [62, 48, 71, 39, 55, 66];

export function ListSkeleton() {
  return (
    <div className="list-skeleton" aria-hidden="true">
      {skeletonWidths.map((width) => (
        <div className="skeleton-row" key={width}>
          <span className="skeleton-icon" />
          <span className="skeleton-line" style={{ width: `${width}%` }} />
        </div>
      ))}
    </div>
  );
}
