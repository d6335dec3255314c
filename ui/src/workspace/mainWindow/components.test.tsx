import { fireEvent, render, screen, within } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import { DropOverlay, EmptyState, type EmptyVariant } from "./EmptyState";
import { fileCommandState, type CommandStateInput } from "./fileCommands";
import { FileRow, ListSkeleton, type FileRowProps } from "./FileRow";
import { FolderActions } from "./FolderActions";
import type { Row } from "./rows";
import { fileRow, folderRow } from "./testing/rows";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  setLanguagePreference("en");
});

function renderRow(row: Row, overrides: Partial<FileRowProps> = {}) {
  const handlers = {
    onMouseDown: vi.fn(),
    onClick: vi.fn(),
    onDoubleClick: vi.fn(),
    onKeyDown: vi.fn(),
    onContextMenu: vi.fn(),
    onRestore: vi.fn(),
  };
  const props: FileRowProps = {
    row,
    inTrash: false,
    selected: false,
    focusable: false,
    dropTarget: false,
    flash: false,
    busy: false,
    ...handlers,
    ...overrides,
  };
  render(
    <table>
      <tbody>
        <FileRow {...props} />
      </tbody>
    </table>,
  );
  return { tr: document.getElementById(`row-${row.id}`)!, handlers };
}

describe("FileRow", () => {
  it("marks a selected focusable file with its ids, classes and badges", () => {
    const file = fileRow("f1", {
      name: "report.pdf",
      description: "Q3 numbers",
      versionCount: 1200,
      protected: true,
      area: "archive",
      lockedUntil: Date.UTC(2030, 0, 2),
      encrypted: true,
    });
    const { tr } = renderRow(file, { selected: true, focusable: true, flash: true, dropTarget: true });
    expect(tr.tabIndex).toBe(0);
    expect(tr.getAttribute("aria-selected")).toBe("true");
    expect(tr.dataset).toMatchObject({ rowId: "f1", fileId: "f1" });
    expect(tr.dataset.folderId).toBeUndefined();
    expect(tr.className).toBe("file selected drop-row flash");
    expect(tr.textContent).toContain("Q3 numbers");
    expect(tr.querySelector(".version-badge")!.textContent).toBe("v1200");
    const badges = [...tr.querySelectorAll(".badge")].map((badge) => badge.textContent);
    expect(badges).toEqual(["v1200", "Protected", "Archive", "Encrypted"]);
    expect(within(tr).getByText("Archive").title).toMatch(/^Locked until /);
  });

  it("shows the current version number when known, and no badge for a single version", () => {
    const { tr } = renderRow(fileRow("f2", { versionCount: 3, currentVersionNumber: 2 }));
    expect(tr.querySelector(".version-badge")!.textContent).toBe("v2");
    expect(tr.tabIndex).toBe(-1);
  });

  it("in the trash shows the folder summary, drops the item ids and restores without a row click", () => {
    const folder = folderRow("d1", { name: "Old", fileCount: 1, size: 2000, deletedAt: 0, purgeAt: 0 });
    const { tr, handlers } = renderRow(folder, { inTrash: true });
    expect(tr.dataset.folderId).toBeUndefined();
    expect(tr.querySelector(".filename")!.textContent).toBe("Old · 1 file · 2 KB");
    fireEvent.click(within(tr).getByRole("button", { name: "Restore" }));
    expect(handlers.onRestore).toHaveBeenCalledWith(folder);
    expect(handlers.onClick).not.toHaveBeenCalled();
    fireEvent.click(tr);
    expect(handlers.onClick).toHaveBeenCalledTimes(1);
  });

  it("disables Restore while an action runs", () => {
    const { tr } = renderRow(fileRow("f3", { deletedAt: 0, purgeAt: 0 }), { inTrash: true, busy: true });
    expect((within(tr).getByRole("button", { name: "Restore" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("blocks the browser's own dragging of the row", () => {
    const { tr } = renderRow(fileRow("f4"));
    expect(fireEvent.dragStart(tr)).toBe(false);
  });
});

describe("ListSkeleton", () => {
  it("draws six rows hidden from assistive technology", () => {
    const { container } = render(<ListSkeleton />);
    expect(container.firstElementChild!.getAttribute("aria-hidden")).toBe("true");
    const widths = [...container.querySelectorAll<HTMLElement>(".skeleton-line")].map((line) => line.style.width);
    expect(widths).toEqual(["62%", "48%", "71%", "39%", "55%", "66%"]);
  });
});

describe("EmptyState", () => {
  const renderEmpty = (variant: EmptyVariant, disabled = false) => {
    const handlers = { onClearFilter: vi.fn(), onUpload: vi.fn(), onNewFolder: vi.fn() };
    const { container } = render(<EmptyState variant={variant} filter="zolc" disabled={disabled} {...handlers} />);
    return { container, handlers };
  };

  it("for a filter names the text and clears it", () => {
    const { handlers } = renderEmpty("filter");
    expect(screen.getByRole("heading").textContent).toBe("Nothing here matches “zolc”");
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(handlers.onClearFilter).toHaveBeenCalled();
  });

  it.each<[EmptyVariant, string[], number]>([
    ["first", ["Upload files", "New folder"], 2],
    ["folder", ["Upload files"], 1],
  ])("%s offers %j and %i notes", (variant, buttons, notes) => {
    const { container } = renderEmpty(variant, true);
    const shown = screen.getAllByRole("button");
    expect(shown.map((button) => button.textContent)).toEqual(buttons);
    expect(shown.every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    expect(container.querySelectorAll("p.subtle")).toHaveLength(notes);
    expect(container.querySelector(".welcome") !== null).toBe(variant === "first");
  });
});

describe("DropOverlay", () => {
  it("names the target, or explains why the drop is refused", () => {
    const { container, rerender } = render(<DropOverlay targetName="Photos" blocked={false} onFolder />);
    expect(container.firstElementChild!.className).toBe("drop-overlay on-folder");
    expect(screen.getByRole("status").textContent).toContain("Drop to upload to “Photos”");
    rerender(<DropOverlay targetName="Photos" blocked onFolder={false} />);
    expect(container.firstElementChild!.className).toBe("drop-overlay blocked");
    expect(screen.getByRole("status").textContent).toBe(
      "You can't upload to Recently Deleted. Open a folder and drop the files there.",
    );
  });
});

describe("FolderActions", () => {
  const input: CommandStateInput = {
    inTrash: false,
    ready: true,
    busy: false,
    rowCount: 2,
    selection: [{ kind: "folder" }, { kind: "file" }],
    canGoBack: false,
    canGoForward: false,
    hasParent: false,
    canUndo: false,
  };
  const names = () => screen.getAllByRole("button").map((button) => button.textContent);

  it("with nothing selected offers only a new folder, and nothing in the trash", () => {
    const props = { count: 0, firstProtected: false, onCommand: vi.fn(), onClearSelection: vi.fn() };
    const { container, rerender } = render(
      <FolderActions {...props} inTrash={false} state={fileCommandState({ ...input, selection: [] })} />,
    );
    expect(names()).toEqual(["New folder"]);
    expect(screen.getByRole("button").title).toBe("New folder (Ctrl+Shift+N)");
    rerender(<FolderActions {...props} inTrash state={fileCommandState({ ...input, inTrash: true, selection: [] })} />);
    expect(container.childElementCount).toBe(0);
  });

  it("leaves out share and version history when disabled and runs the chosen command", () => {
    const onCommand = vi.fn();
    const onClearSelection = vi.fn();
    render(
      <FolderActions
        count={2}
        inTrash={false}
        state={fileCommandState(input)}
        firstProtected
        onCommand={onCommand}
        onClearSelection={onClearSelection}
      />,
    );
    expect(screen.getByRole("toolbar", { name: "Actions for selected items" }).textContent).toContain("2 selected");
    expect(names()).toEqual([
      "Ask AI about selection…",
      "Download",
      "Rename",
      "Move",
      "Remove protection",
      "Move to Recently Deleted",
      "Deselect",
    ]);
    expect((screen.getByRole("button", { name: "Rename" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Move" }).title).toBe("Move (Ctrl+Shift+M)");
    fireEvent.click(screen.getByRole("button", { name: "Move to Recently Deleted" }));
    fireEvent.click(screen.getByRole("button", { name: "Deselect" }));
    expect(onCommand).toHaveBeenCalledWith("trash");
    expect(onClearSelection).toHaveBeenCalled();
  });

  it("offers share and version history for one file, and restore in the trash", () => {
    const props = { count: 1, firstProtected: false, onCommand: vi.fn(), onClearSelection: vi.fn() };
    const one = { ...input, selection: [{ kind: "file" as const }] };
    const { rerender } = render(<FolderActions {...props} inTrash={false} state={fileCommandState(one)} />);
    expect(names()).toContain("Share…");
    expect(names()).toContain("Version history");
    rerender(<FolderActions {...props} inTrash state={fileCommandState({ ...one, inTrash: true })} />);
    expect(names()).toEqual(["Ask AI about selection…", "Restore", "Deselect"]);
  });
});
