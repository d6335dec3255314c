// How much a notification may say about a run: "standard" when everything
// the run touched is plainly visible, "private" once it touched something
// encrypted or private, "unknown" otherwise.
// Touches: pure logic.
import type { PreparedItem } from "../loop/plan";

export type NoticePrivacy = "standard" | "private" | "unknown";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null;
const privateLevels = new Set(["private", "vault"]);
const levelKeys = ["privacyLevel", "effectivePrivacyLevel"];
const localChanges = new Set(["move_local", "trash_local", "rename_local", "set_finder_tags"]);
const fileTools = new Set([
  "download",
  "download_version",
  "upload_version",
  "restore_version",
  "rename_cloud",
  "move_cloud",
  "trash_cloud",
  "set_description",
  "set_descriptions",
]);

// Walks every value below `value` (cycles visited once).
function anyValue(value: unknown, test: (record: Json) => boolean, seen = new Set<object>()): boolean {
  if (!isObject(value) || seen.has(value)) return false;
  seen.add(value);
  if (!Array.isArray(value) && test(value)) return true;
  const values = value instanceof Map ? [...value.values()] : Object.values(value);
  return values.some((inner) => anyValue(inner, test, seen));
}

const touchesPrivate = (record: Json) =>
  record.encrypted === true || levelKeys.some((key) => privateLevels.has(record[key] as string));

const nonStandardLevel = (record: Json) =>
  levelKeys.some((key) => typeof record[key] === "string" && record[key] !== "standard");

const standardLevel = (record: Json) => levelKeys.some((key) => record[key] === "standard");

// An item whose whole outcome can be told without revealing anything.
function keepsStandard(item: PreparedItem): boolean {
  if (localChanges.has(item.action.name)) return true;
  const snapshot = item.snapshot;
  if (anyValue(snapshot, nonStandardLevel)) return false;
  if (item.action.name === "upload") {
    const folderId = item.action.input.folderId;
    const atRoot = folderId === undefined || folderId === null || folderId === "";
    return atRoot || anyValue(snapshot, standardLevel);
  }
  return fileTools.has(item.action.name) && anyValue(snapshot, standardLevel);
}

// The run's privacy after one more plan.
export function planPrivacy(items: readonly PreparedItem[], current: NoticePrivacy): NoticePrivacy {
  if (current === "private" || items.some((item) => anyValue(item.snapshot, touchesPrivate))) return "private";
  if (items.every(keepsStandard)) return current;
  return "unknown";
}
