import { describe, expect, it } from "vitest";
import { SHARES, TRASH } from "./navigation";
import { fileRow, folderRow } from "./testing/rows";
import { emptyListing, trashSummary, visibleRows, type TrashListing } from "./visibleRows";

const trashTimes = { deletedAt: 1, purgeAt: 2 };

describe("visibleRows", () => {
  const listing = { ...emptyListing, folders: [folderRow("d", { name: "Drafts" })], files: [fileRow("n", { name: "Notes.txt" })] };
  const trash: TrashListing = { folders: [], files: [{ ...fileRow("t", { name: "Old.txt" }), ...trashTimes }] };

  it("shows folders before files, the trash's rows in the trash, and nothing in the management views", () => {
    expect(visibleRows(null, listing, trash, "").map((row) => [row.kind, row.id])).toEqual([
      ["folder", "d"],
      ["file", "n"],
    ]);
    expect(visibleRows(TRASH, listing, trash, "").map((row) => row.id)).toEqual(["t"]);
    expect(visibleRows(SHARES, listing, trash, "")).toEqual([]);
    expect(visibleRows(null, listing, trash, "  note ").map((row) => row.id)).toEqual(["n"]);
  });
});

describe("trashSummary", () => {
  it("uses the service's totals when given, else counts a folder's files and sizes", () => {
    const summary = { items: 9, files: 9, bytes: 9 };
    expect(trashSummary({ summary, folders: [], files: [] })).toBe(summary);
    const trash: TrashListing = {
      folders: [{ ...folderRow("f"), ...trashTimes, fileCount: 3, size: 300 }],
      files: [{ ...fileRow("a", { size: 5 }), ...trashTimes }],
    };
    expect(trashSummary(trash)).toEqual({ items: 2, files: 4, bytes: 305 });
  });
});
