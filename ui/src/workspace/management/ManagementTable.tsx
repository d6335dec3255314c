// The keyboard-driven table of a link management view. One row is in the
// tab order; arrows, Home and End move between rows, Enter opens, Delete
// (or Ctrl+Backspace) revokes. The keys a row handles stop there, so the
// main window's own key map never sees them.
// Touches: DOM (focus of its rows).
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import "./management.css";
import { errorMessage, useCatalogue } from "../../i18n";

export interface ManagementTableProps<T extends { publicRef: string }> {
  title: string;
  columns: string[];
  entries: T[];
  renderRow: (entry: T) => ReactNode;
  loading: boolean;
  busy: boolean;
  onOpen: (entry: T) => void;
  onRevoke: (entry: T) => void;
  emptyText: string;
  emptyAction: string;
  onEmptyAction: () => void;
  error: unknown;
  onRetry: () => void;
  // Asks the table to focus a row (after a revoke): each request object is
  // honoured once, as soon as its row is listed.
  focusRequest?: { publicRef: string } | null;
}

const skeletonRows = 8;

function fromButton(event: MouseEvent): boolean {
  return event.target instanceof Element && event.target.closest("button, a, input, select") !== null;
}

export function ManagementTable<T extends { publicRef: string }>(props: ManagementTableProps<T>) {
  const catalogue = useCatalogue();
  const { entries } = props;
  const [current, setCurrent] = useState<string | null>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const tabbable = entries.some((entry) => entry.publicRef === current) ? current : (entries[0]?.publicRef ?? null);

  const focusRow = (publicRef: string) => {
    setCurrent(publicRef);
    const rows = body.current?.querySelectorAll<HTMLElement>("tr[data-link-id]") ?? [];
    [...rows].find((row) => row.dataset.linkId === publicRef)?.focus();
  };

  const honoured = useRef<{ publicRef: string } | null>(null);
  useEffect(() => {
    const request = props.focusRequest;
    if (!request || honoured.current === request) return;
    if (!entries.some((entry) => entry.publicRef === request.publicRef)) return;
    honoured.current = request;
    focusRow(request.publicRef);
    // focusRow reads the rendered rows; the request is what matters here.
  }, [props.focusRequest, entries]);

  const onKeyDown = (event: KeyboardEvent<HTMLTableRowElement>, index: number) => {
    const entry = entries[index];
    if (!entry || event.target !== event.currentTarget) return;
    const move = (to: number) => {
      const target = entries[Math.max(0, Math.min(entries.length - 1, to))];
      if (target) focusRow(target.publicRef);
    };
    switch (event.key) {
      case "ArrowDown":
        move(index + 1);
        break;
      case "ArrowUp":
        move(index - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(entries.length - 1);
        break;
      case "Enter":
        if (!props.busy) props.onOpen(entry);
        break;
      case "Delete":
        if (!props.busy) props.onRevoke(entry);
        break;
      case "Backspace":
        if (!(event.ctrlKey || event.metaKey)) return;
        if (!props.busy) props.onRevoke(entry);
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const loadedEmpty = !props.loading && entries.length === 0 && !props.error;
  return (
    <>
      {props.error ? (
        <div className="management-error" role="alert">
          <p>{errorMessage(props.error)}</p>
          <button type="button" className="button" onClick={props.onRetry} disabled={props.loading || props.busy}>
            {catalogue().common.retry}
          </button>
        </div>
      ) : null}
      <table className="management-table" aria-label={props.title} aria-busy={props.loading || props.busy}>
        <thead>
          <tr>
            {props.columns.map((column) => (
              <th key={column} scope="col">
                {column}
              </th>
            ))}
          </tr>
        </thead>
        <tbody ref={body}>
          {props.loading && entries.length === 0
            ? Array.from({ length: skeletonRows }, (_, row) => (
                <tr key={row} className="management-skeleton" aria-hidden="true">
                  {props.columns.map((column) => (
                    <td key={column} />
                  ))}
                </tr>
              ))
            : entries.map((entry, index) => (
                <tr
                  key={entry.publicRef}
                  data-link-id={entry.publicRef}
                  tabIndex={entry.publicRef === tabbable ? 0 : -1}
                  onFocus={(event) => {
                    if (event.target === event.currentTarget) setCurrent(entry.publicRef);
                  }}
                  onClick={(event) => {
                    if (!fromButton(event)) focusRow(entry.publicRef);
                  }}
                  onDoubleClick={(event) => {
                    if (!fromButton(event)) props.onOpen(entry);
                  }}
                  onKeyDown={(event) => onKeyDown(event, index)}
                >
                  {props.renderRow(entry)}
                </tr>
              ))}
        </tbody>
      </table>
      {props.loading ? (
        <p className="visually-hidden" role="status">
          {catalogue().files.loading}
        </p>
      ) : null}
      {loadedEmpty ? (
        <div className="management-empty">
          <p>{props.emptyText}</p>
          <button type="button" className="button primary" onClick={props.onEmptyAction}>
            {props.emptyAction}
          </button>
        </div>
      ) : null}
    </>
  );
}
