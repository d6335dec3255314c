// A long list shown a page at a time: Back, the range shown and the total,
// and Next. Lists that fit on one page show no controls.
// Touches: DOM (React elements only).
import { useState, type ReactNode } from "react";
import { formatNumber, useCatalogue } from "../../i18n";

export const pageSize = 50;

export interface PaginationProps<T> {
  items: readonly T[];
  render: (item: T, index: number) => ReactNode;
  size?: number;
  // Puts the visible rows into their container (a table body, say), so that
  // the controls stay outside it.
  wrap?: (rows: ReactNode) => ReactNode;
}

export function Pagination<T>({ items, render, size = pageSize, wrap = (rows) => rows }: PaginationProps<T>) {
  const texts = useCatalogue()();
  const [page, setPage] = useState(0);
  const pages = Math.max(1, Math.ceil(items.length / size));
  // A list that shrank keeps its last page in view.
  const shown = Math.min(page, pages - 1);
  const start = shown * size;
  const visible = items.slice(start, start + size);
  return (
    <>
      {wrap(visible.map((item, index) => render(item, start + index)))}
      {items.length > size && (
        <div className="assistant-pagination">
          <button type="button" disabled={shown === 0} onClick={() => setPage(shown - 1)}>
            {texts.common.back}
          </button>
          <span>
            {formatNumber(start + 1)}–{formatNumber(start + visible.length)} / {formatNumber(items.length)}
          </span>
          <button type="button" disabled={shown >= pages - 1} onClick={() => setPage(shown + 1)}>
            {texts.assistant.nextPage}
          </button>
        </div>
      )}
    </>
  );
}
