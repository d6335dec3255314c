// One row of the file list, and the placeholder rows shown while a listing
// loads.
// Touches: pure rendering (texts from the active catalogue).
import type { KeyboardEvent, MouseEvent } from "react";
import { formatBytes, formatDate, useCatalogue } from "../../i18n";
import { FileIcon, Icon, PrivacyBadge, SafeName, TrashFolderSummary } from "../../kit";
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
}

function rowClasses({ row, selected, dropTarget, flash }: FileRowProps): string {
  return [row.kind, selected && "selected", dropTarget && "drop-row", flash && "flash"].filter(Boolean).join(" ");
}

function NameCell({ row, inTrash }: { row: Row; inTrash: boolean }) {
  if (row.kind === "file") {
    return (
      <td className="filename">
        <FileIcon name={row.name} />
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
      <FolderName folder={row} inTrash={inTrash} />
    </td>
  );
}

function FolderName({ folder, inTrash }: { folder: FolderRow; inTrash: boolean }) {
  if (inTrash && folder.fileCount !== undefined && folder.size !== undefined) {
    return (
      <span className="name-lines">
        <TrashFolderSummary name={folder.name} fileCount={folder.fileCount} size={folder.size} />
      </span>
    );
  }
  return <SafeName name={folder.name} />;
}

function Badges({ file }: { file: FileItemRow }) {
  const texts = useCatalogue()();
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

function StateCell({ props }: { props: FileRowProps }) {
  const texts = useCatalogue()().files;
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
          {texts.restore}
        </button>
      </td>
    );
  }
  return <td className="state">{row.kind === "file" ? <Badges file={row} /> : null}</td>;
}

function sizeText(row: Row, inTrash: boolean): string {
  if (inTrash) return row.purgeAt === undefined ? "" : formatDate(row.purgeAt);
  return row.size === undefined ? "" : formatBytes(row.size);
}

export function FileRow(props: FileRowProps) {
  const { row, inTrash } = props;
  const date = inTrash ? row.deletedAt : row.kind === "file" ? row.updatedAt : undefined;
  const ids = inTrash ? {} : row.kind === "file" ? { "data-file-id": row.id } : { "data-folder-id": row.id };
  return (
    <tr
      id={`row-${row.id}`}
      tabIndex={props.focusable ? 0 : -1}
      aria-selected={props.selected}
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
      <NameCell row={row} inTrash={inTrash} />
      <td className="date">{date === undefined ? "" : formatDate(date)}</td>
      <td className="size">{sizeText(row, inTrash)}</td>
      <StateCell props={props} />
    </tr>
  );
}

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
