// The rows of a long folder that are rendered: those in and near the
// scrolled view of the list. Every row has the same height, so the rest is
// stood in for by padding and the scroll bar stays true. A row that the
// selection or a flash moves to is scrolled into the window first, and the
// focus follows it there.
// Touches: DOM (scroll position and size of the list, focus).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

// Folders with fewer rows render every row.
export const WINDOWED_FROM = 300;
export const ROW_HEIGHT = 44;
// Rows rendered beyond each edge of the view.
const OVERSCAN = 12;

export interface RowRange {
  first: number;
  last: number;
}

// The rows in view of a list whose rows start `rowsTop` px below the top of
// a view `viewHeight` px high, with some to spare on both sides.
export function rowRange(rowsTop: number, viewHeight: number, count: number): RowRange {
  const first = Math.max(0, Math.floor(-rowsTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((viewHeight - rowsTop) / ROW_HEIGHT) + OVERSCAN);
  return { first: Math.min(first, last), last };
}

interface WindowOptions {
  scroller: RefObject<HTMLElement | null>;
  body: RefObject<HTMLElement | null>;
  ids: readonly string[];
  windowed: boolean;
  lead: string | null;
  flashId: string | null;
}

export function useRowWindow({ scroller, body, ids, windowed, lead, flashId }: WindowOptions): RowRange {
  const count = ids.length;
  const [range, setRange] = useState<RowRange>(() => rowRange(0, window.innerHeight, count));
  const focusAfter = useRef<string | null>(null);

  const rows = (shape: { view: HTMLElement }) =>
    (body.current?.getBoundingClientRect().top ?? 0) - shape.view.getBoundingClientRect().top;

  const geometry = useCallback(() => {
    const view = scroller.current;
    const list = body.current;
    if (!view || !list) return null;
    const rowsTop = list.getBoundingClientRect().top - view.getBoundingClientRect().top;
    return { view, rowsTop, viewHeight: view.clientHeight || window.innerHeight };
  }, [scroller, body]);

  const apply = (next: RowRange) =>
    setRange((current) => (current.first === next.first && current.last === next.last ? current : next));

  const measure = useCallback(() => {
    const shape = geometry();
    if (shape) apply(rowRange(shape.rowsTop, shape.viewHeight, count));
  }, [geometry, count]);

  // Brings the row at that index into view, and the window with it; where
  // the list cannot scroll that far yet, the window moves to the row anyway.
  const reveal = useCallback(
    (index: number) => {
      const shape = geometry();
      if (!shape) return;
      const top = shape.rowsTop + index * ROW_HEIGHT;
      if (top < 0) shape.view.scrollTop += top;
      else if (top + ROW_HEIGHT > shape.viewHeight) shape.view.scrollTop += top + ROW_HEIGHT - shape.viewHeight;
      const rowsTop = rows(shape);
      const next = rowRange(rowsTop, shape.viewHeight, count);
      if (index >= next.first && index < next.last) apply(next);
      else apply(rowRange(-index * ROW_HEIGHT, shape.viewHeight, count));
    },
    [geometry, count],
  );

  useLayoutEffect(() => {
    if (windowed) measure();
  }, [windowed, measure]);

  useEffect(() => {
    const view = scroller.current;
    if (!windowed || !view) return;
    view.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(view);
    return () => {
      view.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, [windowed, scroller, measure]);

  const outside = (id: string | null): number => {
    if (!windowed || id === null) return -1;
    const index = ids.indexOf(id);
    return index >= 0 && (index < range.first || index >= range.last) ? index : -1;
  };

  // The keys move the selection to rows that may not be rendered yet: the
  // row is brought into the window, then focused if the focus was in the list.
  useLayoutEffect(() => {
    const index = outside(lead);
    if (index < 0) {
      focusAfter.current = null;
      return;
    }
    const focusInList = document.activeElement?.closest(".file-table") != null;
    focusAfter.current = focusInList ? lead : null;
    reveal(index);
  }, [lead]);

  useLayoutEffect(() => {
    const index = outside(flashId);
    if (index >= 0) reveal(index);
  }, [flashId]);

  useLayoutEffect(() => {
    const id = focusAfter.current;
    if (id === null) return;
    const row = document.getElementById(`row-${id}`);
    if (!row) return;
    focusAfter.current = null;
    row.focus({ preventScroll: true });
  });

  return windowed ? range : { first: 0, last: count };
}
