// The approval rule shared by the approval card and the controller: which
// key or click approves a plan, and when a trash needs a second answer.
// Touches: pure logic.
import type { PreparedItem } from "../loop/plan";

export type ApprovalMode = "approve" | "confirm" | "ignored";

const isTrash = (item: PreparedItem) => item.action.name === "trash_local" || item.action.name === "trash_cloud";

// Selected trash_local items without a verified copy that wait for no
// upload on the same card.
export function unverifiedTrash(items: readonly PreparedItem[], selected: readonly string[]): PreparedItem[] {
  const chosen = new Set(selected);
  return items.filter(
    (item) =>
      item.action.name === "trash_local" &&
      chosen.has(item.action.id) &&
      item.blockedReason === undefined &&
      !item.verified &&
      item.awaitingUpload !== true,
  );
}

export function approvalMode(items: readonly PreparedItem[], selected: readonly string[], via: "enter" | "click"): ApprovalMode {
  if (via === "enter" && items.some(isTrash)) return "ignored";
  return unverifiedTrash(items, selected).length > 0 ? "confirm" : "approve";
}
