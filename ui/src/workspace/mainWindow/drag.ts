// Which rows a drag to the desktop carries, and when a press becomes a drag.
// Touches: pure logic.
import type { Row } from "./rows";

// Pointer travel, in CSS pixels, before a press on a row starts a drag.
export const DRAG_START_DISTANCE = 4;

function isReadyFile(row: Row): boolean {
  return row.kind === "file" && row.deletedAt === undefined && (row.status === undefined || row.status === "ready");
}

// The selected visible ready files when the pressed row is selected, else the
// pressed row alone; nothing in the trash or for anything but a ready file.
export function dragCandidates(
  pressed: Row,
  visible: readonly Row[],
  selected: readonly string[],
  inTrash: boolean,
): Row[] {
  if (inTrash || !isReadyFile(pressed)) return [];
  if (!selected.includes(pressed.id)) return [pressed];
  const chosen = new Set(selected);
  return visible.filter((row) => chosen.has(row.id) && isReadyFile(row));
}

export interface Point {
  x: number;
  y: number;
}

export function movedFarEnoughToDrag(from: Point, to: Point): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) > DRAG_START_DISTANCE;
}
