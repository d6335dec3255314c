import { render } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import { FileList, type FileListProps } from "./FileList";
import { fileCommandState } from "./fileCommands";
import type { Row } from "./rows";
import { emptySelection, singleSelection, type Selection } from "./selection";
import { fileRow } from "./testing/rows";
import { ROW_HEIGHT, rowRange, WINDOWED_FROM } from "./useRowWindow";
import { emptyListing, emptyTrash } from "./visibleRows";

vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => setLanguagePreference("en"));

const manyRows = (count: number): Row[] => Array.from({ length: count }, (_, i) => fileRow(`f${i}`, { name: `File ${i}.txt` }));

function props(rows: Row[], selection: Selection = emptySelection, flashId: string | null = null): FileListProps {
  return {
    place: "folder",
    listing: emptyListing,
    trash: emptyTrash,
    rows,
    loading: false,
    ready: true,
    filter: "",
    selection,
    flashId,
    acting: false,
    commands: fileCommandState({
      inTrash: false,
      ready: true,
      busy: false,
      rowCount: rows.length,
      selection: [],
      canGoBack: false,
      canGoForward: false,
      hasParent: true,
      canUndo: false,
    }),
    handlers: {
      onMouseDown: () => {},
      onClick: () => {},
      onDoubleClick: () => {},
      onKeyDown: () => {},
      onContextMenu: () => {},
      onRestore: () => {},
    },
    onCommand: () => {},
    onClearSelection: () => {},
    onClearFilter: () => {},
  };
}

const renderedIds = () => [...document.querySelectorAll<HTMLElement>("tbody tr")].map((row) => row.dataset.rowId);

describe("rowRange", () => {
  it.each([
    { what: "the top of the list", rowsTop: 100, view: 440, count: 5000, range: { first: 0, last: 20 } },
    { what: "scrolled into the middle", rowsTop: -44_000, view: 440, count: 5000, range: { first: 988, last: 1022 } },
    { what: "the end of the list", rowsTop: -44 * 4990, view: 440, count: 5000, range: { first: 4978, last: 5000 } },
    { what: "a short list", rowsTop: 0, view: 440, count: 3, range: { first: 0, last: 3 } },
  ])("covers the view with some rows to spare at $what", ({ rowsTop, view, count, range }) => {
    expect(rowRange(rowsTop, view, count)).toEqual(range);
  });
});

describe("FileList", () => {
  it("renders every row of a short folder", () => {
    render(<FileList {...props(manyRows(WINDOWED_FROM - 1))} />);
    expect(renderedIds()).toHaveLength(WINDOWED_FROM - 1);
    expect(document.querySelector(".file-table")!.hasAttribute("aria-rowcount")).toBe(false);
  });

  it("renders a long folder's rows in view, announcing the whole count and standing in for the rest", () => {
    const rows = manyRows(5000);
    render(<FileList {...props(rows)} />);
    const ids = renderedIds();
    expect(ids.length).toBeGreaterThan(0);
    expect(ids.length).toBeLessThan(200);
    expect(ids[0]).toBe("f0");
    expect(document.querySelector(".file-table")!.getAttribute("aria-rowcount")).toBe("5001");
    expect(document.getElementById("row-f0")!.getAttribute("aria-rowindex")).toBe("2");
    expect(document.getElementById("row-f0")!.tabIndex).toBe(0);
    const body = document.querySelector<HTMLElement>("tbody")!;
    expect(body.style.paddingBottom).toBe(`${(5000 - ids.length) * ROW_HEIGHT}px`);
  });

  it("brings the lead into the window and moves the focus there when it was in the list", () => {
    const rows = manyRows(5000);
    const { rerender } = render(<FileList {...props(rows, singleSelection("f0"))} />);
    document.getElementById("row-f0")!.focus();
    rerender(<FileList {...props(rows, singleSelection("f4999"))} />);
    const last = document.getElementById("row-f4999")!;
    expect(last).not.toBeNull();
    expect(document.activeElement).toBe(last);
    expect(last.tabIndex).toBe(0);
    expect(last.getAttribute("aria-rowindex")).toBe("5001");
  });

  it("brings a flashed row into the window without taking the focus", () => {
    const rows = manyRows(5000);
    const { rerender } = render(<FileList {...props(rows)} />);
    rerender(<FileList {...props(rows, emptySelection, "f2500")} />);
    expect(document.getElementById("row-f2500")!.className).toContain("flash");
    expect(document.activeElement).toBe(document.body);
  });
});
