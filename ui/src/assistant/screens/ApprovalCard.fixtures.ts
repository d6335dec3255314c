// Plans as the approval card receives them, for the card's tests: a tidy of
// a Desktop folder, renames with errors, mixed trash, and 500 renames.
// Touches: pure logic.
import type { PreparedItem, RenameRow } from "../loop/plan";

export const home = "/home/ala";
export const desktop = `${home}/Desktop`;

export function item(id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input } as PreparedItem["action"], label: "", destination: "", size: 1000, verified: false, snapshot: null, ...extra };
}

const renameRow = (id: string, currentName: string, name: string, extra: Partial<RenameRow> = {}): RenameRow => ({
  id,
  path: `${home}/Documents/${currentName}`,
  currentName,
  requestedName: name,
  name,
  size: 10,
  ...extra,
});

const renameItem = (id: string, rows: RenameRow[], extra: Partial<PreparedItem> = {}) =>
  item(id, "rename_local", { items: rows.map((row) => ({ path: row.path, newName: row.requestedName })) }, {
    label: `${home}/Documents`,
    destination: "Documents",
    renames: rows,
    ...extra,
  });

// Four screenshots of a Desktop folder uploaded, each original trashed
// after its upload; one other file of the folder stays.
const shots = ["a", "b", "c", "d"].map((name, index) => ({ id: `k${index}`, label: `${desktop}/Shots/${name}.png`, size: 5_000 }));
export const tidyPlan = {
  items: [
    item("u", "upload", { sourcePath: `${desktop}/Shots`, folderId: "f" }, { label: `${desktop}/Shots`, destination: "Archive", children: shots, size: 20_000 }),
    ...shots.map((file, index) =>
      item(`t${index}`, "trash_local", { path: file.label }, { label: file.label, destination: "Trash", awaitingUpload: true, size: 5_000 }),
    ),
  ],
  keptFiles: [`${desktop}/Shots/notes.txt`],
  keptFolder: `${desktop}/Shots`,
};

// One good rename, one the runtime had to number, one with an extension
// change and one that cannot be done.
export const renameWithErrorsPlan = {
  items: [
    renameItem("r", [
      renameRow("r:0", "scan1.pdf", "Invoice March.pdf"),
      renameRow("r:1", "scan2.pdf", "Invoice April 2.pdf", { requestedName: "Invoice April.pdf" }),
      renameRow("r:2", "notes.txt", "notes.md", { extensionChanged: true }),
      renameRow("r:3", "bad.pdf", "a/b.pdf", { error: "invalid_name" }),
    ]),
  ],
};

// Local trash with and without a copy in the cloud, and cloud trash.
export const mixedTrashPlan = {
  items: [
    item("tv", "trash_local", { path: `${home}/Downloads/setup.dmg` }, { label: `${home}/Downloads/setup.dmg`, destination: "Trash", verified: true }),
    item("tn", "trash_local", { path: `${home}/Downloads/old.iso` }, { label: `${home}/Downloads/old.iso`, destination: "Trash" }),
    item("tc", "trash_cloud", { itemId: "c1" }, { label: "Archive/2019.zip", destination: "Velun › Archive" }),
  ],
};

export const manyRenamesPlan = {
  items: [renameItem("big", Array.from({ length: 500 }, (_, index) => renameRow(`big:${index}`, `IMG_${index}.jpg`, `Holiday ${index + 1}.jpg`)))],
};
