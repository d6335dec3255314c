import {
  addListingPatch,
  applyListingPatches,
  compareNames,
  dropListingPatches,
  pruneListingPatches,
  type ListingPatch,
} from "./listingPatches";
import type { FolderSummary } from "./rows";

const summary = (id: string, name: string): FolderSummary => ({
  id,
  name,
  encrypted: false,
  privacyLevel: "standard",
  effectivePrivacyLevel: "standard",
  protected: false,
});
const file = (id: string, name: string) => ({ id, name, description: null as string | null, protected: false });
const listing = () => ({
  folder: null,
  folders: [summary("f1", "Beta")],
  files: [file("x1", "alpha.txt"), file("x2", "gamma.txt")],
});

describe("applying listing patches", () => {
  it.each<[string, ListingPatch]>([
    ["a field the folder lacks", { kind: "patch", at: 0, id: "f1", patch: { description: "new" } }],
    ["an undefined value", { kind: "patch", at: 0, id: "x1", patch: { description: undefined } }],
    ["the value already there", { kind: "patch", at: 0, id: "x1", patch: { name: "alpha.txt" } }],
    ["an insert of a folder already listed", { kind: "insert", at: 0, parent: null, folder: summary("f1", "Beta") }],
    ["an insert under another parent", { kind: "insert", at: 0, parent: "elsewhere", folder: summary("f9", "New") }],
    ["a remove of a missing id", { kind: "remove", at: 0, parent: null, id: "nope" }],
    ["a remove under another parent", { kind: "remove", at: 0, parent: "trash", id: "x1" }],
  ])("keeps the listing object identical for %s", (_, entry) => {
    const before = listing();
    expect(applyListingPatches(before, null, [entry])).toBe(before);
  });

  it("inserts, removes and patches in order, then sorts by name", () => {
    const result = applyListingPatches(listing(), null, [
      { kind: "insert", at: 0, parent: null, folder: summary("f2", "alpha") },
      { kind: "remove", at: 0, parent: null, id: "x2" },
      { kind: "patch", at: 0, id: "x1", patch: { name: "zeta.txt", description: "d", madeUp: 1 } },
    ]);
    expect(result.folders.map((f) => f.name)).toEqual(["alpha", "Beta"]);
    expect(result.files).toEqual([{ id: "x1", name: "zeta.txt", description: "d", protected: false }]);
    expect(result.folder).toBeNull();
  });

  it("orders by lower-cased code units, not by a locale", () => {
    const names = ["b", "Ä", "a", "B", "Z", "_x", "10", "9"];
    expect([...names].sort(compareNames)).toEqual(["10", "9", "_x", "a", "B", "b", "Z", "Ä"]);
  });
});

describe("pending listing patches", () => {
  const insert: ListingPatch = { kind: "insert", at: 1_000, parent: null, folder: summary("n1", "New folder") };

  it("a folder created then moved away within the lifetime does not reappear", () => {
    let entries = addListingPatch([], insert);
    entries = addListingPatch(entries, { kind: "patch", at: 1_100, id: "n1", patch: { name: "Renamed" } });
    entries = addListingPatch(entries, { kind: "remove", at: 1_200, parent: null, id: "n1" });
    expect(entries.map((e) => e.kind)).toEqual(["patch", "remove"]);
    const shown = applyListingPatches({ folders: [summary("n1", "New folder")], files: [] }, null, entries);
    expect(shown.folders).toEqual([]);
  });

  it("drops the entries of the given ids, whatever their kind", () => {
    const entries: ListingPatch[] = [
      insert,
      { kind: "remove", at: 0, parent: null, id: "x1" },
      { kind: "patch", at: 0, id: "x2", patch: {} },
    ];
    expect(dropListingPatches(entries, ["n1", "x2"])).toEqual([entries[1]]);
  });

  it("keeps overriding a contradicting fetch until reflected or older than 15 s", () => {
    const rename: ListingPatch = { kind: "patch", at: 0, id: "x1", patch: { name: "renamed.txt" } };
    const stale = [{ key: null, listing: listing() }];
    expect(pruneListingPatches([rename], stale, 14_999)).toEqual([rename]);
    expect(pruneListingPatches([rename], stale, 15_000)).toEqual([]);
    const fresh = [{ key: "other", listing: { folders: [], files: [file("x1", "renamed.txt")] } }];
    expect(pruneListingPatches([rename], fresh, 1)).toEqual([]);
  });

  it.each<[string, ListingPatch, boolean]>([
    ["an insert whose folder the parent lists", insert, true],
    ["an insert whose parent was not fetched", { ...insert, parent: "f1" }, false],
    ["a remove whose id the parent still lists", { kind: "remove", at: 1_000, parent: null, id: "x1" }, false],
    ["a remove whose id the parent no longer lists", { kind: "remove", at: 1_000, parent: null, id: "gone" }, true],
    ["a remove from a listing not fetched", { kind: "remove", at: 1_000, parent: "trash", id: "gone" }, false],
    ["a patch of an item nowhere fetched", { kind: "patch", at: 1_000, id: "gone", patch: {} }, false],
  ])("prunes %s: %s", (_, entry, reflected) => {
    const fetched = [{ key: null, listing: { folders: [summary("n1", "New folder")], files: [file("x1", "a")] } }];
    expect(pruneListingPatches([entry], fetched, 2_000)).toEqual(reflected ? [] : [entry]);
  });
});
