// The counts in a finished run's notification: how many files were done,
// skipped, or need checking, each file once across the run's plans.
// Touches: pure logic.
import { resultRows } from "../history/resultRows";
import { resultValue, type ToolResultBlock } from "../loop/results";
import type { PreparedItem } from "../loop/plan";

export interface RunCounts {
  done: number;
  skipped: number;
  failed: number;
}

export interface CountedPlan {
  items: readonly PreparedItem[];
  results: readonly ToolResultBlock[];
  cancelled?: boolean;
}

const countedTools = new Set([
  "upload",
  "upload_version",
  "download",
  "download_version",
  "restore_version",
  "trash_local",
  "trash_cloud",
  "move_local",
  "move_cloud",
  "rename_local",
  "rename_cloud",
  "set_description",
  "set_descriptions",
  "set_finder_tags",
]);

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

const onFolder = (item: PreparedItem) => item.folderInfo !== undefined && item.children === undefined;

function dataOf(block: ToolResultBlock): unknown {
  const value = resultValue(block);
  return isObject(value) && isObject(value.completed) ? value.completed : value;
}

function uploadedRecords(block: ToolResultBlock): Json[] {
  const data = dataOf(block);
  return isObject(data) && Array.isArray(data.uploaded) ? data.uploaded.filter(isObject) : [];
}

const validSize = (value: unknown) => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

export function runCounts(plans: readonly CountedPlan[]): RunCounts {
  const status = new Map<string, "done" | "skipped" | "failed">();
  // Local paths uploaded in this run, by their cloud file ids.
  const uploadedIds = new Map<string, string>();
  const set = (key: string, value: "done" | "skipped" | "failed") => status.set(key, value);
  const keyOf = (path: string) => uploadedIds.get(path) ?? path;
  for (const plan of plans) {
    if (plan.cancelled === true) continue;
    const results = new Map(plan.results.map((block) => [block.tool_use_id, block]));
    for (const item of plan.items) {
      const name = item.action.name;
      if (!countedTools.has(name) || (name !== "upload" && onFolder(item))) continue;
      const block = results.get(item.action.id);
      if (block === undefined) continue;
      if (resultValue(block) === undefined) {
        set(`item:${item.action.id}`, "failed");
        continue;
      }
      const records = name === "upload" ? uploadedRecords(block) : [];
      for (const record of records) {
        const path = text(record.path);
        const fileId = text(record.fileId);
        if (path !== undefined && fileId !== undefined) uploadedIds.set(path, `file:${fileId}`);
      }
      const { rows } = resultRows({ items: [item], results: [block] }, "", "", "", "");
      if (rows.length === 0 && name === "upload" && block.is_error === true) set(`item:${item.action.id}`, "failed");
      for (const row of rows) {
        if ((name === "rename_local" || name === "rename_cloud") && item.folderInfo !== undefined) continue;
        const key = keyOf(row.source || row.name || item.label);
        if (row.status === "pending") {
          set(key, "failed");
        } else if (row.status !== "done") {
          set(key, row.status);
        } else if (name === "upload") {
          const record = records.find((one) => one.path === row.source);
          set(key, record !== undefined && text(record.fileId) !== undefined && validSize(record.size) ? "done" : "failed");
        } else {
          const value = dataOf(block);
          const structured = isObject(value) || Array.isArray(value);
          set(key, typeof value === "string" ? "skipped" : structured ? "done" : "failed");
        }
      }
    }
  }
  const counts = { done: 0, skipped: 0, failed: 0 };
  for (const value of status.values()) counts[value] += 1;
  return counts;
}
