// The middle of the main window: the heading of the place, its file table
// (or the skeleton while loading, or the empty state) and the footer.
// Touches: pure rendering (texts from the active catalogue).
import type { ReactNode } from "react";
import { formatBytes, useCatalogue } from "../../i18n";
import { SafeName } from "../../kit";
import { EmptyState } from "./EmptyState";
import { FileRow, ListSkeleton, type FileRowHandlers } from "./FileRow";
import { FolderActions } from "./FolderActions";
import type { CommandState, FileCommand } from "./fileCommands";
import { TRASH, type Place } from "./navigation";
import type { Row } from "./rows";
import type { Selection } from "./selection";
import { trashSummary, type FolderListing, type TrashListing } from "./visibleRows";

export interface FileListProps {
  place: Place;
  listing: FolderListing;
  trash: TrashListing;
  rows: readonly Row[];
  loading: boolean;
  ready: boolean;
  filter: string;
  selection: Selection;
  flashId: string | null;
  acting: boolean;
  commands: CommandState;
  handlers: FileRowHandlers;
  onCommand: (command: FileCommand) => void;
  onClearSelection: () => void;
  onClearFilter: () => void;
  // The row that dropped files would go to.
  dropTargetId?: string | null;
}

function Heading({ place, listing, trash, acting, onCommand }: FileListProps) {
  const texts = useCatalogue()();
  if (place === TRASH) {
    const summary = trashSummary(trash);
    return (
      <header className="folder-heading trash">
        <h1>{texts.files.trash}</h1>
        <p>{texts.files.trashRetention}</p>
        <p className="subtle">{texts.files.trashQuotaTiming}</p>
        {summary.items > 0 && <p className="subtle">{texts.files.trashContents(summary.items, formatBytes(summary.bytes))}</p>}
        <button type="button" className="button danger" disabled={acting || summary.items === 0} onClick={() => onCommand("emptyTrash")}>
          {texts.files.emptyTrashAction}
        </button>
      </header>
    );
  }
  const folder = listing.folder;
  return (
    <header className="folder-heading">
      <h1>{folder ? <SafeName name={folder.name} /> : texts.files.all}</h1>
      {folder?.encrypted && <span className="badge encrypted">{texts.files.encrypted}</span>}
      <p>{texts.files.tagline}</p>
    </header>
  );
}

function Body(props: FileListProps): ReactNode {
  const texts = useCatalogue()();
  const { place, rows, loading, ready, filter, selection } = props;
  const inTrash = place === TRASH;
  if (loading && !ready) {
    return (
      <>
        <ListSkeleton />
        <span className="visually-hidden" role="status">
          {texts.files.loading}
        </span>
      </>
    );
  }
  if (ready && rows.length === 0) {
    if (inTrash && filter.trim() === "") return <p className="empty-trash">{texts.files.emptyTrash}</p>;
    const variant = filter.trim() !== "" ? "filter" : place === null ? "first" : "folder";
    return (
      <EmptyState
        variant={variant}
        filter={filter}
        disabled={props.acting}
        onClearFilter={props.onClearFilter}
        onUpload={() => props.onCommand("upload")}
        onNewFolder={() => props.onCommand("newFolder")}
      />
    );
  }
  const chosen = new Set(selection.selected);
  const lead = selection.lead !== null && rows.some((row) => row.id === selection.lead) ? selection.lead : rows[0]?.id;
  return (
    <table className="file-table" role="grid" aria-multiselectable="true">
      <thead>
        <tr>
          <th>{texts.files.name}</th>
          <th>{inTrash ? texts.files.deleted : texts.files.modified}</th>
          <th>{inTrash ? texts.files.purge : texts.files.size}</th>
          <th>{inTrash ? "" : texts.files.status}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <FileRow
            key={row.id}
            row={row}
            inTrash={inTrash}
            selected={chosen.has(row.id)}
            focusable={row.id === lead}
            dropTarget={props.dropTargetId === row.id}
            flash={row.id === props.flashId}
            busy={props.acting}
            {...props.handlers}
          />
        ))}
      </tbody>
    </table>
  );
}

export function FileList(props: FileListProps) {
  const chosen = new Set(props.selection.selected);
  const selected = props.rows.filter((row) => chosen.has(row.id));
  const firstProtected = selected[0]?.protected === true;
  return (
    <section className="file-list">
      <Heading {...props} />
      <FolderActions
        count={selected.length}
        inTrash={props.place === TRASH}
        state={props.commands}
        firstProtected={firstProtected}
        onCommand={props.onCommand}
        onClearSelection={props.onClearSelection}
      />
      <Body {...props} />
    </section>
  );
}
