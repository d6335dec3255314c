// The middle of the main window: the heading of the place, its file table
// (or the skeleton until the place's first listing is in, or the empty
// state) and the footer.
// Touches: pure rendering (texts from the active catalogue).
import { useMemo, useRef, type CSSProperties, type ReactNode, type RefObject } from "react";
import { formatBytes, useCatalogue } from "../../i18n";
import { SafeName } from "../../kit";
import type { BucketFolder } from "../buckets/BucketForm";
import { CollectFilesEntry } from "../buckets/CollectFilesEntry";
import { EmptyState } from "./EmptyState";
import { FileRow, ListSkeleton, type FileRowHandlers } from "./FileRow";
import { FolderActions } from "./FolderActions";
import type { CommandState, FileCommand } from "./fileCommands";
import { TRASH, type Place } from "./navigation";
import type { Row } from "./rows";
import type { Selection } from "./selection";
import { ROW_HEIGHT, useRowWindow, WINDOWED_FROM } from "./useRowWindow";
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
  // Starts an upload request for the open folder.
  onCollect?: (folder: BucketFolder) => void;
  // The trash is being emptied: the button says so.
  emptyingTrash?: boolean;
  // The row that dropped files would go to.
  dropTargetId?: string | null;
}

// The window hands new handler functions on every render; the rows get
// functions that stay the same and call the newest ones, so that a row
// renders again only when what it shows changed.
function useStableHandlers(handlers: FileRowHandlers): FileRowHandlers {
  const latest = useRef(handlers);
  latest.current = handlers;
  const names = Object.keys(handlers).sort().join(" ");
  return useMemo(() => {
    const stable: Record<string, unknown> = {};
    for (const name of names.split(" ")) {
      stable[name] = (...args: unknown[]) => (latest.current as unknown as Record<string, (...a: unknown[]) => unknown>)[name]?.(...args);
    }
    return stable as unknown as FileRowHandlers;
  }, [names]);
}

function Heading({ place, listing, trash, acting, onCommand, onCollect, emptyingTrash = false }: FileListProps) {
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
          {emptyingTrash ? texts.files.emptyingTrash : texts.files.emptyTrashAction}
        </button>
      </header>
    );
  }
  const folder = listing.folder;
  return (
    <header className="folder-heading">
      <h1>{folder ? <SafeName name={folder.name} /> : texts.files.all}</h1>
      {folder?.encrypted && <span className="badge encrypted">{texts.files.encrypted}</span>}
      {folder && onCollect && <CollectFilesEntry folder={folder} disabled={acting} onCollect={onCollect} />}
      <p>{texts.files.tagline}</p>
    </header>
  );
}

function Body(props: FileListProps & { scroller: RefObject<HTMLElement | null> }): ReactNode {
  const texts = useCatalogue()();
  const { place, rows, loading, ready, filter } = props;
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
  return <RowTable {...props} />;
}

function RowTable(props: FileListProps & { scroller: RefObject<HTMLElement | null> }) {
  const texts = useCatalogue()();
  const handlers = useStableHandlers(props.handlers);
  const { place, rows, selection } = props;
  const inTrash = place === TRASH;
  const body = useRef<HTMLTableSectionElement>(null);
  const ids = useMemo(() => rows.map((row) => row.id), [rows]);
  const windowed = rows.length >= WINDOWED_FROM;
  const lead = selection.lead !== null && ids.includes(selection.lead) ? selection.lead : null;
  const { first, last } = useRowWindow({ scroller: props.scroller, body, ids, windowed, lead, flashId: props.flashId });
  const chosen = new Set(selection.selected);
  const shown = windowed ? rows.slice(first, last) : rows;
  // The one row Tab reaches: the lead, else the first row there is.
  const focusable = lead !== null && (!windowed || shown.some((row) => row.id === lead)) ? lead : shown[0]?.id;
  const spacing: CSSProperties | undefined = windowed
    ? { paddingTop: first * ROW_HEIGHT, paddingBottom: (rows.length - last) * ROW_HEIGHT }
    : undefined;
  return (
    <table
      className={windowed ? "file-table windowed" : "file-table"}
      role="grid"
      aria-multiselectable="true"
      aria-rowcount={windowed ? rows.length + 1 : undefined}
    >
      <thead>
        <tr aria-rowindex={windowed ? 1 : undefined}>
          <th>{texts.files.name}</th>
          <th>{inTrash ? texts.files.deleted : texts.files.modified}</th>
          <th>{inTrash ? texts.files.purge : texts.files.size}</th>
          <th>{inTrash ? "" : texts.files.status}</th>
        </tr>
      </thead>
      <tbody ref={body} style={spacing}>
        {shown.map((row, index) => (
          <FileRow
            key={row.id}
            row={row}
            inTrash={inTrash}
            selected={chosen.has(row.id)}
            focusable={row.id === focusable}
            dropTarget={props.dropTargetId === row.id}
            flash={row.id === props.flashId}
            busy={props.acting}
            texts={texts}
            rowIndex={windowed ? first + index + 2 : undefined}
            {...handlers}
          />
        ))}
      </tbody>
    </table>
  );
}

export function FileList(props: FileListProps) {
  const scroller = useRef<HTMLElement>(null);
  const chosen = new Set(props.selection.selected);
  const selected = props.rows.filter((row) => chosen.has(row.id));
  const firstProtected = selected[0]?.protected === true;
  return (
    <section className="file-list" ref={scroller} aria-busy={props.loading}>
      <Heading {...props} />
      <FolderActions
        count={selected.length}
        inTrash={props.place === TRASH}
        state={props.commands}
        firstProtected={firstProtected}
        onCommand={props.onCommand}
        onClearSelection={props.onClearSelection}
      />
      <Body {...props} scroller={scroller} />
    </section>
  );
}
