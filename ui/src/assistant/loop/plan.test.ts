import { describe, expect, it } from "vitest";
import { isItemApproved, planCounts, type Decision, type PreparedItem } from "./plan";

const item = (id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem => ({
  action: { id, name, input },
  label: String(input.path ?? input.sourcePath ?? id),
  destination: "",
  size: 100,
  verified: false,
  snapshot: null,
  ...extra,
});
const decision = (selected: string[], extra: Partial<Decision> = {}): Decision => ({
  selected,
  trashOriginals: false,
  secondConfirmed: [],
  ...extra,
});
const rename = (id: string, extensionChanged = false, error?: string) => ({
  id,
  path: `/home/ala/${id}.txt`,
  currentName: `${id}.txt`,
  requestedName: `${id}-new.txt`,
  name: `${id}-new.txt`,
  size: 5,
  extensionChanged,
  ...(error ? { error } : {}),
});

describe("isItemApproved", () => {
  const trash = item("t", "trash_local", { path: "/home/ala/a.pdf" });
  const verifiedTrash = { ...trash, verified: true };
  const renames = item("r", "rename_local", {}, { renames: [rename("r1", true), rename("r2", false, "name_conflict")] });
  const children = item("u", "upload", { sourcePath: "/home/ala/d" }, { children: [{ id: "u:1", label: "/home/ala/d/1", size: 1 }] });

  it.each([
    ["unselected", item("m", "move_local", {}), decision([]), false],
    ["blocked", item("m", "move_local", {}, { blockedReason: "project" }), decision(["m"]), false],
    ["plain trash without a second confirmation", trash, decision(["t"], { trashOriginals: true }), false],
    ["plain trash confirmed twice", trash, decision(["t"], { secondConfirmed: ["t"] }), true],
    ["verified trash without trashOriginals", verifiedTrash, decision(["t"], { secondConfirmed: ["t"] }), false],
    ["verified trash with trashOriginals", verifiedTrash, decision(["t"], { trashOriginals: true }), true],
    ["renames whose only valid row changes the extension", renames, decision(["r", "r1", "r2"]), false],
    ["the same with the extension change approved", renames, decision(["r", "r1"], { changeExtensions: true }), true],
    ["a folder with no selected child", children, decision(["u"]), false],
    ["a folder with a selected child", children, decision(["u", "u:1"]), true],
  ])("%s", (_name, one, chosen, approved) => {
    expect(isItemApproved(one, chosen)).toBe(approved);
  });
});

describe("planCounts", () => {
  it("counts a file once across a rename and a later move", () => {
    const items = [
      item("r", "rename_local", {}, { renames: [rename("a")] }),
      item("m", "move_local", { sourcePath: "/home/ala/a-new.txt", destinationPath: "/home/ala/Docs" }, { size: 5 }),
      item("t", "trash_local", { path: "/home/ala/Docs/a-new.txt" }, { size: 5 }),
      item("c", "create_folder", { location: "local", parent: "/home/ala", name: "Docs" }),
      item("u", "upload", { sourcePath: "/home/ala/dir" }, { folderInfo: { name: "dir", cloud: false, fileCount: 4 }, size: 400 }),
    ];
    expect(planCounts(items, new Set(["r", "a", "m", "t", "c", "u"]), false)).toEqual({ count: 5, size: 405 });
  });

  it("counts only approved rename rows and selected children", () => {
    const items = [
      item("r", "rename_local", {}, { renames: [rename("a", true), rename("b")] }),
      item("u", "upload", { sourcePath: "/d" }, { children: [{ id: "u:1", label: "/d/1", size: 7 }, { id: "u:2", label: "/d/2", size: 9 }] }),
    ];
    expect(planCounts(items, new Set(["r", "a", "b", "u", "u:2"]), false)).toEqual({ count: 2, size: 14 });
    expect(planCounts(items, new Set(["r", "a", "b", "u", "u:2"]), true)).toEqual({ count: 3, size: 19 });
  });
});
