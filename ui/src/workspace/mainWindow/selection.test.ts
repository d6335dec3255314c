import {
  emptySelection,
  pruneSelection,
  selectAfterClick,
  selectAfterMovement,
  selectAll,
  singleSelection,
  type MovementKey,
  type Selection,
} from "./selection";

const visible = ["a", "b", "c", "d", "e"];
const sel = (selected: string[], anchor: string | null, lead: string | null): Selection => ({ selected, anchor, lead });

describe("selection after a click", () => {
  it.each<[string, Selection, string, { shift?: boolean; toggle?: boolean }, Selection]>([
    ["plain click", sel(["a", "b"], "a", "b"), "d", {}, singleSelection("d")],
    ["shift range upwards keeps the anchor", sel(["d"], "d", "d"), "b", { shift: true }, sel(["b", "c", "d"], "d", "b")],
    ["shift without an anchor", emptySelection, "c", { shift: true }, singleSelection("c")],
    ["shift with a hidden anchor", sel(["z"], "z", "z"), "c", { shift: true }, singleSelection("c")],
    ["toggle adds at the end", sel(["c", "a"], "a", "a"), "b", { toggle: true }, sel(["c", "a", "b"], "b", "b")],
    ["toggle removes", sel(["c", "a"], "a", "a"), "c", { toggle: true }, sel(["a"], "c", "c")],
  ])("%s", (_, before, id, modifiers, after) => {
    expect(selectAfterClick(before, visible, id, modifiers)).toEqual(after);
  });

  it("a shift range to a row no longer visible is just that row", () => {
    expect(selectAfterClick(sel(["a"], "a", "a"), visible, "gone", { shift: true }).selected).toEqual(["gone"]);
  });
});

describe("selection after a movement key", () => {
  it.each<[string, Selection, MovementKey, boolean, Selection]>([
    ["Shift+ArrowDown with no selection selects the first row only", emptySelection, "ArrowDown", true, singleSelection("a")],
    ["ArrowUp with no lead goes to the last row", emptySelection, "ArrowUp", false, singleSelection("e")],
    ["ArrowDown clamps at the end", singleSelection("e"), "ArrowDown", false, singleSelection("e")],
    ["ArrowUp clamps at the start", singleSelection("a"), "ArrowUp", false, singleSelection("a")],
    ["Home", singleSelection("c"), "Home", false, singleSelection("a")],
    ["Shift+End from the middle", singleSelection("c"), "End", true, sel(["c", "d", "e"], "c", "e")],
    ["Shift+ArrowUp from a hidden anchor uses the lead", sel(["c"], "z", "c"), "ArrowUp", true, sel(["b", "c"], "c", "b")],
    ["Shift with a hidden lead starts at the first row", sel(["z"], "z", "z"), "ArrowDown", true, singleSelection("a")],
  ])("%s", (_, before, key, extend, after) => {
    expect(selectAfterMovement(before, visible, key, extend)).toEqual(after);
  });

  it("an empty list empties the selection", () => {
    expect(selectAfterMovement(singleSelection("a"), [], "Home", false)).toEqual(emptySelection);
  });
});

describe("select all and prune", () => {
  it("select all runs from the first to the last visible row", () => {
    expect(selectAll(visible)).toEqual(sel(visible, "a", "e"));
    expect(selectAll([])).toEqual(emptySelection);
  });

  it("pruning keeps the same object when everything is visible", () => {
    const before = sel(["b", "d"], "b", "d");
    expect(pruneSelection(before, visible)).toBe(before);
  });

  it.each<[Selection, Selection]>([
    [sel(["x", "b", "d"], "x", "d"), sel(["b", "d"], "b", "d")],
    [sel(["b", "x", "d", "y"], "b", "y"), sel(["b", "d"], "b", "d")],
    [sel(["x"], "x", "x"), sel([], null, null)],
  ])("pruning %j to the visible rows gives %j", (before, after) => {
    expect(pruneSelection(before, visible)).toEqual(after);
  });
});
