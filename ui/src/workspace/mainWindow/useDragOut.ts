// Cloud files dragged out of the list to the desktop: a primary press on a
// ready file row remembers the rows it would carry; moving the held button
// far enough turns them into the selection and starts the native drag. The
// click that ends such a gesture is swallowed so that it does not select
// anew.
// Touches: DOM (window mouse and blur events, document clicks).
import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import type { DragFile } from "../../transfers/downloads";
import { dragCandidates, movedFarEnoughToDrag, type Point } from "./drag";
import type { Place } from "./navigation";
import type { FileRow, Row } from "./rows";
import type { Selection } from "./selection";

export interface DragOutEngine {
  startFileDrag: (files: DragFile[], stillDragging: () => boolean) => Promise<void>;
}

export interface DragOutOptions {
  place: Place;
  ready: boolean;
  acting: boolean;
  inTrash: boolean;
  engine: DragOutEngine | null;
  rows: readonly Row[];
  selection: Selection;
  setSelection: (selection: Selection) => void;
  onError: (error: unknown) => void;
}

interface Candidate {
  from: Point;
  rows: Row[];
}

function dragFile(row: FileRow): DragFile {
  return { id: row.id, name: row.name, size: row.size, encrypted: row.encrypted };
}

// The row press handler; the listeners live as long as the component.
export function useDragOut(options: DragOutOptions): (event: ReactMouseEvent, row: Row) => void {
  const latest = useRef(options);
  latest.current = options;
  // Moves on with every press, release and blur: a drag may go on only while
  // it is the one of its own press.
  const generation = useRef(0);
  const candidate = useRef<Candidate | null>(null);
  const starting = useRef(false);
  const swallowClick = useRef(false);

  useEffect(() => {
    const start = (rows: Row[]) => {
      const { engine, setSelection, onError } = latest.current;
      if (starting.current || engine === null) return;
      const files = rows.filter((row): row is FileRow => row.kind === "file");
      if (files.length === 0) return;
      const ids = files.map((row) => row.id);
      setSelection({ selected: ids, anchor: ids[0]!, lead: ids[ids.length - 1]! });
      const own = generation.current;
      starting.current = true;
      engine
        .startFileDrag(files.map(dragFile), () => generation.current === own)
        .catch(onError)
        .finally(() => {
          starting.current = false;
        });
    };
    const onMove = (event: MouseEvent) => {
      const pressed = candidate.current;
      if (pressed === null) return;
      if ((event.buttons & 1) === 0) {
        candidate.current = null;
        return;
      }
      if (!movedFarEnoughToDrag(pressed.from, { x: event.clientX, y: event.clientY })) return;
      candidate.current = null;
      swallowClick.current = true;
      start(pressed.rows);
    };
    const end = () => {
      generation.current += 1;
      candidate.current = null;
    };
    // A new press starts clean, whether or not a click followed the last drag.
    const onPressCapture = () => {
      swallowClick.current = false;
    };
    const onClickCapture = (event: MouseEvent) => {
      if (!swallowClick.current) return;
      swallowClick.current = false;
      event.stopPropagation();
      event.preventDefault();
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", end);
    window.addEventListener("blur", end);
    document.addEventListener("mousedown", onPressCapture, true);
    document.addEventListener("click", onClickCapture, true);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", end);
      window.removeEventListener("blur", end);
      document.removeEventListener("mousedown", onPressCapture, true);
      document.removeEventListener("click", onClickCapture, true);
    };
  }, []);

  // Leaving the place drops a pending press.
  useEffect(() => {
    candidate.current = null;
  }, [options.place]);

  return (event, row) => {
    generation.current += 1;
    candidate.current = null;
    const { ready, acting, inTrash, engine, rows, selection } = latest.current;
    if (event.button !== 0 || !ready || acting || engine === null) return;
    const carried = dragCandidates(row, rows, selection.selected, inTrash);
    if (carried.length === 0) return;
    candidate.current = { from: { x: event.clientX, y: event.clientY }, rows: carried };
  };
}
