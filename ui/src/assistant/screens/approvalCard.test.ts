import { approvalMode } from "../controller/approval";
import type { PreparedItem, RenameRow } from "../loop/plan";
import {
  approveDecision,
  canApprove,
  canCopyOnly,
  copyOnlyDecision,
  initialSelection,
  isEnabled,
  keptFileCount,
  toggleRow,
} from "./approvalCard";

const desktop = "/home/ala/Desktop";
const idle = { submitting: false, editingDestination: false };

function item(id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input } as PreparedItem["action"], label: "", destination: "", size: 10, verified: false, snapshot: null, ...extra };
}

// A Desktop file uploaded and its original trashed on the same card.
const upload = item("u", "upload", { sourcePath: `${desktop}/report.pdf`, folderId: "f" }, { label: `${desktop}/report.pdf`, destination: "Archive" });
const trash = item("t", "trash_local", { path: `${desktop}/report.pdf` }, { label: `${desktop}/report.pdf`, awaitingUpload: true });
const tidy = [upload, trash];

// A folder upload of three files with the trash of each original.
const files = ["a.png", "b.png", "c.png", "d.png"].map((name, index) => ({ id: `k${index}`, label: `${desktop}/Shots/${name}`, size: 5 }));
const folderUpload = item("fu", "upload", { sourcePath: `${desktop}/Shots`, folderId: "f" }, { label: `${desktop}/Shots`, children: files });
const folderTrash = files.map((file, index) => item(`ft${index}`, "trash_local", { path: file.label }, { label: file.label, awaitingUpload: true }));

const row = (id: string, name: string, extra: Partial<RenameRow> = {}): RenameRow => ({
  id,
  path: `/data/${id}.txt`,
  currentName: `${id}.txt`,
  requestedName: name,
  name,
  size: 1,
  ...extra,
});
const renameCard = (rows: RenameRow[]) => [item("r", "rename_local", { items: [] }, { renames: rows })];

describe("approval card decisions", () => {
  it("ignores Enter on a trash card, trashes originals on a click and copies only the upload with Only copy", () => {
    const selected = initialSelection(tidy);
    expect(approvalMode(tidy, [...selected], "enter")).toBe("ignored");
    expect(approvalMode(tidy, [...selected], "click")).toBe("approve");
    expect(approveDecision(tidy, selected, false)).toEqual({ selected: ["u", "t"], trashOriginals: true, changeExtensions: false });
    expect(canCopyOnly(tidy, selected)).toBe(true);
    expect(copyOnlyDecision(tidy, selected, false)).toEqual({ selected: ["u"], trashOriginals: false, changeExtensions: false });
  });

  it("deselects the attached trash with its upload row, and selects it again with it", () => {
    let selected = initialSelection(tidy);
    selected = toggleRow(tidy, selected, upload, "u");
    expect([...selected]).toEqual([]);
    expect(canCopyOnly(tidy, selected)).toBe(false);
    selected = toggleRow(tidy, selected, upload, "u");
    expect(new Set(selected)).toEqual(new Set(["u", "t"]));

    const folderCard = [folderUpload, ...folderTrash];
    let chosen = initialSelection(folderCard);
    chosen = toggleRow(folderCard, chosen, folderUpload, "k1");
    expect(chosen.has("k1")).toBe(false);
    expect(chosen.has("ft1")).toBe(false);
    expect(chosen.has("ft0")).toBe(true);
    for (const id of ["k0", "k2", "k3"]) chosen = toggleRow(folderCard, chosen, folderUpload, id);
    expect(chosen.has("fu")).toBe(false);
    expect(approveDecision(folderCard, chosen, false).selected).toEqual([]);
  });

  it("gives a trash the blocked upload's fate", () => {
    const blocked = { ...upload, blockedReason: "assistant_project_opaque" };
    const card = [blocked, trash];
    expect(isEnabled(trash, card)).toBe(false);
    expect(initialSelection(card).size).toBe(0);
    expect(canApprove(card, initialSelection(card), false, idle)).toBe(false);
  });

  it.each([
    ["only error rows", renameCard([row("a", "x", { error: "invalid_name" }), row("b", "y", { error: "name_conflict" })]), false, false],
    ["an extension change not approved", renameCard([row("a", "a.md", { extensionChanged: true })]), false, false],
    ["an extension change approved", renameCard([row("a", "a.md", { extensionChanged: true })]), true, true],
    ["one good row among errors", renameCard([row("a", "x", { error: "invalid_name" }), row("b", "y")]), false, true],
  ])("a rename card with %s can be approved: %s", (_, card, changeExtensions, expected) => {
    expect(canApprove(card, initialSelection(card), changeExtensions, idle)).toBe(expected);
  });

  it("never approves while sending, while the destination is edited, or with nothing selected", () => {
    const selected = initialSelection(tidy);
    expect(canApprove(tidy, selected, false, idle)).toBe(true);
    expect(canApprove(tidy, selected, false, { submitting: true, editingDestination: false })).toBe(false);
    expect(canApprove(tidy, selected, false, { submitting: false, editingDestination: true })).toBe(false);
    expect(canApprove(tidy, new Set(), false, idle)).toBe(false);
  });

  it("keeps rename rows toggled only while their item is selected, never an error row", () => {
    const card = renameCard([row("a", "x"), row("b", "y", { error: "invalid_name" })]);
    const [renames] = card;
    let selected = initialSelection(card);
    expect(selected.has("b")).toBe(false);
    selected = toggleRow(card, selected, renames!, "r");
    expect(selected.size).toBe(0);
    expect(toggleRow(card, selected, renames!, "a").size).toBe(0);
    selected = toggleRow(card, selected, renames!, "r");
    expect(new Set(selected)).toEqual(new Set(["r", "a"]));
  });

  it("raises the files left in place by every deselected file of the kept folder", () => {
    const card = [folderUpload, ...folderTrash];
    const kept = [`${desktop}/Shots/notes.txt`, `${desktop}/Shots/e.png`];
    let selected = initialSelection(card);
    expect(keptFileCount(card, selected, kept, `${desktop}/Shots`)).toBe(2);
    for (const id of ["k0", "k1", "k2"]) selected = toggleRow(card, selected, folderUpload, id);
    expect(keptFileCount(card, selected, kept, `${desktop}/Shots`)).toBe(5);
    expect(keptFileCount(card, selected, undefined, undefined)).toBe(0);
  });
});
