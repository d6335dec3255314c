import { dragCandidates, movedFarEnoughToDrag } from "./drag";
import type { Row } from "./rows";
import { fileRow, folderRow } from "./testing/rows";

const a = fileRow("a");
const b = fileRow("b", { status: "ready" });
const uploading = fileRow("u", { status: "uploading" });
const folder = folderRow("f");
const visible: Row[] = [folder, a, uploading, b];

describe("drag candidates", () => {
  it.each<[string, Row, string[], boolean, string[]]>([
    ["a selected pressed file carries the selected ready files in display order", b, ["b", "f", "u", "a"], false, ["a", "b"]],
    ["an unselected pressed file carries itself", a, ["b"], false, ["a"]],
    ["a folder carries nothing", folder, ["f", "a"], false, []],
    ["an incomplete file carries nothing", uploading, ["u", "a"], false, []],
    ["nothing in the trash", a, ["a"], true, []],
    ["a deleted file carries nothing", fileRow("d", { deletedAt: 1 }), [], false, []],
    ["a selected id no longer visible is left out", a, ["a", "gone"], false, ["a"]],
  ])("%s", (_, pressed, selected, inTrash, ids) => {
    expect(dragCandidates(pressed, visible, selected, inTrash).map((row) => row.id)).toEqual(ids);
  });

  it.each([
    [{ x: 4, y: 0 }, false],
    [{ x: 3, y: 3 }, true],
    [{ x: 0, y: -5 }, true],
  ])("moving to %j starts a drag: %s", (to, starts) => {
    expect(movedFarEnoughToDrag({ x: 0, y: 0 }, to)).toBe(starts);
  });
});
