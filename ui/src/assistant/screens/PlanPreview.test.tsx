import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import type { PreparedItem, RenameRow } from "../loop/plan";
import { planPreviewTree } from "./planPreview";
import { PlanPreview } from "./PlanPreview";

vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  cleanup();
  setLanguagePreference("en");
});

const home = "/home/ala";

function item(id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input } as PreparedItem["action"], label: "", destination: "", size: 0, verified: false, snapshot: null, ...extra };
}

const move = (id: string, sourcePath: string, destinationPath: string, extra: Partial<PreparedItem> = {}) =>
  item(id, "move_local", { sourcePath, destinationPath }, { label: sourcePath, destination: destinationPath, size: 100, ...extra });
const trash = (id: string, path: string, extra: Partial<PreparedItem> = {}) =>
  item(id, "trash_local", { path }, { label: path, destination: "Trash", size: 50, ...extra });
const createFolder = (id: string, parent: string, name: string) =>
  item(id, "create_folder", { location: "local", parent, name }, { label: `${parent}/${name}`, destination: parent });
const upload = (id: string, sourcePath: string, destination: string, extra: Partial<PreparedItem> = {}) =>
  item(id, "upload", { sourcePath, folderId: "f1" }, { label: sourcePath, destination, size: 300, ...extra });

function renames(id: string, rows: RenameRow[]): PreparedItem {
  return item(id, "rename_local", { items: rows.map((row) => ({ path: row.path, newName: row.requestedName })) }, { renames: rows });
}
const row = (id: string, path: string, name: string, extra: Partial<RenameRow> = {}): RenameRow => ({
  id,
  path,
  currentName: path.split("/").pop()!,
  requestedName: name,
  name,
  size: 10,
  ...extra,
});

const allIds = (items: readonly PreparedItem[]) =>
  new Set(items.flatMap((one) => [one.action.id, ...(one.renames ?? []).map((r) => r.id), ...(one.children ?? []).map((c) => c.id)]));

// A tidy of the Desktop: a new folder, two files moved into it, an old file
// uploaded and its original trashed.
const tidy = [
  createFolder("c1", `${home}/Desktop`, "Screenshots"),
  move("m1", `${home}/Desktop/shot 1.png`, `${home}/Desktop/Screenshots`),
  move("m2", `${home}/Desktop/shot 2.png`, `${home}/Desktop/Screenshots`),
  upload("u1", `${home}/Desktop/old.zip`, "Archive / 2024"),
  trash("t1", `${home}/Desktop/old.zip`, { size: 300, awaitingUpload: true }),
];

describe("planPreviewTree", () => {
  it("follows a file renamed and then moved to one entry at the moved path with its old name", () => {
    const items = [renames("r", [row("r1", `${home}/Documents/scan.pdf`, "Invoice.pdf")]), move("m", `${home}/Documents/Invoice.pdf`, `${home}/Documents/Bills`)];
    const { items: entries, summary } = planPreviewTree(items, allIds(items), false, false);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({
      source: `${home}/Documents/scan.pdf`,
      path: `${home}/Documents/Bills/Invoice.pdf`,
      name: "Invoice.pdf",
      oldName: "scan.pdf",
      origin: "Documents",
    });
    expect(summary).toMatchObject({ renamed: 1, moved: 1 });
  });

  it("leaves out rename rows with errors, unapproved extension changes and deselected rows", () => {
    const rows = [
      row("ok", `${home}/a.txt`, "b.txt"),
      row("bad", `${home}/c.txt`, "c:d.txt", { error: "invalid_name" }),
      row("ext", `${home}/e.txt`, "e.md", { extensionChanged: true }),
      row("off", `${home}/f.txt`, "g.txt"),
    ];
    const items = [renames("r", rows)];
    const selected = new Set(["r", "ok", "bad", "ext"]);
    expect(planPreviewTree(items, selected, false, false).items.map((entry) => entry.name)).toEqual(["b.txt"]);
    expect(planPreviewTree(items, selected, true, false).items.map((entry) => entry.name)).toEqual(["b.txt", "e.md"]);
  });

  it("shows trash of originals only when the originals are trashed, and counts everything", () => {
    const without = planPreviewTree(tidy, allIds(tidy), false, false);
    expect(without.items.some((entry) => entry.trash !== undefined)).toBe(false);
    const withTrash = planPreviewTree(tidy, allIds(tidy), false, true);
    expect(withTrash.summary).toMatchObject({ folders: 1, moved: 2, uploaded: 1, trashed: 1, size: 100 + 100 + 300 });
    const zip = withTrash.items.filter((entry) => entry.source.endsWith("old.zip"));
    expect(zip).toHaveLength(1);
    expect(zip[0]).toMatchObject({ trash: "mac", path: "Velun/Archive/2024/old.zip" });
  });

  it("moves the entries inside a moved folder with it, and leaves out blocked and deselected items", () => {
    const items = [
      move("inner", `${home}/Old/a.txt`, `${home}/Old/Sub`),
      move("folder", `${home}/Old`, `${home}/Archive`, { folderInfo: { name: "Old", cloud: false, fileCount: 4 } }),
      move("blocked", `${home}/x.txt`, `${home}/Archive`, { blockedReason: "protected" }),
      move("off", `${home}/y.txt`, `${home}/Archive`),
    ];
    const selected = new Set(["inner", "folder", "blocked"]);
    const { items: entries, summary } = planPreviewTree(items, selected, false, false);
    expect(entries.map((entry) => entry.path)).toEqual([`${home}/Archive/Old/Sub/a.txt`, `${home}/Archive/Old`]);
    expect(summary.moved).toBe(5);
  });
});

describe("PlanPreview", () => {
  const preview = (items: readonly PreparedItem[], selected = allIds(items), includeOriginals = true) =>
    render(<PlanPreview items={items} selected={selected} changeExtensions={false} includeOriginals={includeOriginals} />);

  it("opens on After with the summary, new folders, origins and the trash section", () => {
    const { container } = preview(tidy);
    expect(container.querySelector(".assistant-preview-summary")!.textContent).toBe(
      "Create: 1 folder, Move: 2 files, To Trash: 1 file, Upload: 1 file (500 B)",
    );
    expect(screen.getByRole("button", { name: "After" }).getAttribute("aria-pressed")).toBe("true");
    const text = container.textContent!;
    expect(text).toContain("Screenshotsnew");
    expect(text).toContain("from the “Desktop” folder");
    expect(container.querySelector(".assistant-preview-trash h4")!.textContent).toBe("Destination: Trash");
    // The standard folder shows by its name; the home stays "~".
    expect(container.querySelector(".assistant-preview-tree > li summary")!.textContent).toMatch(/^Desktop/);

    fireEvent.click(screen.getByRole("button", { name: "Before" }));
    expect(container.textContent).not.toContain("Screenshotsnew");
    expect(container.querySelector(".assistant-preview-trash")).toBeNull();
  });

  it("shows the old and the new name of a rename, and nothing selected when every row is off", () => {
    const items = [renames("r", [row("r1", `${home}/Music/a.mp3`, "Intro.mp3"), row("r2", `${home}/Music/b.mp3`, "Outro.mp3")])];
    const { container } = preview(items);
    expect(container.textContent).toContain("a.mp3 → Intro.mp3");
    cleanup();
    const none = preview(items, new Set(["r"]));
    expect(none.container.querySelector(".assistant-preview-empty")!.textContent).toBe("Nothing selected.");
  });

  it("lists 500 renamed files 20 at a time under their folder", () => {
    const rows = Array.from({ length: 500 }, (_, index) => row(`r${index}`, `/data/photos/IMG_${index}.jpg`, `Photo ${String(index).padStart(3, "0")}.jpg`));
    const { container } = preview([renames("r", rows)]);
    // data › photos › the files
    const folder = container.querySelectorAll(".assistant-preview-tree")[2]!;
    expect(folder.querySelectorAll(":scope > li:not(.assistant-preview-pages)")).toHaveLength(20);
    expect(folder.querySelector(".assistant-preview-pages")!.textContent).toContain("and 480 more");
    fireEvent.click(folder.querySelector<HTMLButtonElement>(".assistant-preview-pages button:last-child")!);
    expect(folder.querySelector(":scope > li")!.textContent).toContain("IMG_20.jpg → Photo 020.jpg");
    expect(folder.querySelector(".assistant-preview-pages")!.textContent).toContain("and 460 more");
  });

  it("reads in Polish", () => {
    setLanguagePreference("pl");
    const { container } = preview(tidy);
    expect(container.textContent).toContain("Biurko");
  });
});
