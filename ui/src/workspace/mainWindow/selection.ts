// The selection of the file list: selected ids in selection order, the
// anchor a Shift range starts from and the lead the keyboard moves.
// Touches: pure logic.

export interface Selection {
  readonly selected: readonly string[];
  readonly anchor: string | null;
  readonly lead: string | null;
}

export const emptySelection: Selection = { selected: [], anchor: null, lead: null };

export function singleSelection(id: string): Selection {
  return { selected: [id], anchor: id, lead: id };
}

export interface ClickModifiers {
  shift?: boolean;
  // ⌘ on the Mac, Ctrl elsewhere; either toggles.
  toggle?: boolean;
}

// Inclusive, in display order; just [to] when either end is not visible.
function range(visible: readonly string[], from: string, to: string): string[] {
  const start = visible.indexOf(from);
  const end = visible.indexOf(to);
  if (start < 0 || end < 0) return [to];
  return visible.slice(Math.min(start, end), Math.max(start, end) + 1);
}

export function selectAfterClick(
  selection: Selection,
  visible: readonly string[],
  id: string,
  modifiers: ClickModifiers = {},
): Selection {
  if (modifiers.shift && selection.anchor !== null && visible.includes(selection.anchor)) {
    return { selected: range(visible, selection.anchor, id), anchor: selection.anchor, lead: id };
  }
  if (modifiers.toggle) {
    const selected = selection.selected.includes(id)
      ? selection.selected.filter((other) => other !== id)
      : [...selection.selected, id];
    return { selected, anchor: id, lead: id };
  }
  return singleSelection(id);
}

export type MovementKey = "ArrowDown" | "ArrowUp" | "Home" | "End";

export function isMovementKey(key: string): key is MovementKey {
  return key === "ArrowDown" || key === "ArrowUp" || key === "Home" || key === "End";
}

function movementTarget(visible: readonly string[], lead: string | null, key: MovementKey): string {
  const last = visible.length - 1;
  if (key === "Home") return visible[0]!;
  if (key === "End") return visible[last]!;
  const at = lead === null ? -1 : visible.indexOf(lead);
  if (at < 0) return key === "ArrowDown" ? visible[0]! : visible[last]!;
  const next = key === "ArrowDown" ? Math.min(at + 1, last) : Math.max(at - 1, 0);
  return visible[next]!;
}

export function selectAfterMovement(
  selection: Selection,
  visible: readonly string[],
  key: MovementKey,
  extend: boolean,
): Selection {
  if (visible.length === 0) return emptySelection;
  const target = movementTarget(visible, selection.lead, key);
  if (!extend) return singleSelection(target);
  const isVisible = (id: string | null): id is string => id !== null && visible.includes(id);
  const anchor = isVisible(selection.anchor) ? selection.anchor : isVisible(selection.lead) ? selection.lead : target;
  return { selected: range(visible, anchor, target), anchor, lead: target };
}

export function selectAll(visible: readonly string[]): Selection {
  if (visible.length === 0) return emptySelection;
  return { selected: [...visible], anchor: visible[0]!, lead: visible[visible.length - 1]! };
}

// The same object when every selected id is still visible.
export function pruneSelection(selection: Selection, visible: readonly string[]): Selection {
  const shown = new Set(visible);
  if (selection.selected.every((id) => shown.has(id))) return selection;
  const selected = selection.selected.filter((id) => shown.has(id));
  const anchor = selection.anchor !== null && shown.has(selection.anchor) ? selection.anchor : (selected[0] ?? null);
  const lead =
    selection.lead !== null && shown.has(selection.lead) ? selection.lead : (selected[selected.length - 1] ?? null);
  return { selected, anchor, lead };
}
