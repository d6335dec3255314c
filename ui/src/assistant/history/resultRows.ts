// What an executed plan did, one row per file or change: done, skipped,
// failed or still pending, with the reason shown beside it.
// Touches: pure logic.
import { errorText } from "../../i18n";
import { resultValue, type ToolResultBlock } from "../loop/results";

export type RowStatus = "done" | "skipped" | "failed" | "pending";

export interface ResultRow {
  id: string;
  action: string;
  source: string;
  name: string;
  status: RowStatus;
  size?: number;
  reason: string;
}

export interface PlanItemLike {
  action: { id: string; name: string; input: unknown };
  label: string;
  destination: string;
  size: number;
  children?: { id: string; label: string; size: number }[];
}

export interface PlanLike {
  items: readonly PlanItemLike[];
  results: readonly ToolResultBlock[];
}

export interface ResultTexts {
  skipped: string;
  failed: string;
  done: string;
  cancelled: string;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);
const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1) || path;
const skippedPrefixes = ["Pominięto:", "Pominięte,", "Skipped:", "Skipped because"];

// A code as the user reads it; a text that is no code stays as it is.
const reasonOf = (code: string) => (/^[a-z0-9_]+$/.test(code) ? errorText(code) : code);

interface Outcome {
  value: unknown;
  error?: string;
}

// The result's value (or the part completed before it failed) and its error text.
function outcomeOf(block: ToolResultBlock): Outcome {
  const value = resultValue(block);
  if (block.is_error !== true) return { value: isObject(value) && isObject(value.completed) ? value.completed : value };
  if (isObject(value)) return { value: value.completed ?? value, error: text(value.error) ?? "" };
  return { value: undefined, error: text(value) ?? "" };
}

function changeRows(item: PlanItemLike, rows: unknown[], texts: ResultTexts): ResultRow[] {
  return rows.filter(isObject).map((row, index) => {
    const name = text(row.currentName) ?? text(row.name) ?? text(row.source) ?? "";
    const base = { id: `${item.action.id}:${index}`, action: item.action.name, source: text(row.source) ?? "", name };
    if (row.error !== undefined) return { ...base, status: "failed" as const, reason: reasonOf(String(row.error)) };
    if (row.skipped !== undefined && row.skipped !== false) {
      return { ...base, status: "skipped" as const, reason: text(row.skipped) !== undefined ? reasonOf(row.skipped as string) : texts.skipped };
    }
    const before = text(row.before) ?? text(row.currentName) ?? "";
    const after = text(row.after) ?? text(row.name) ?? "";
    return { ...base, status: "done" as const, ...(typeof row.size === "number" ? { size: row.size } : {}), reason: `${before} → ${after}` };
  });
}

function uploadRows(item: PlanItemLike, outcome: Outcome, texts: ResultTexts): ResultRow[] {
  const data = isObject(outcome.value) ? outcome.value : {};
  const row = (path: string, status: RowStatus, reason: string, size?: number): ResultRow => ({
    id: `${item.action.id}:${path}`,
    action: item.action.name,
    source: path,
    name: baseName(path),
    status,
    reason,
    ...(size !== undefined ? { size } : {}),
  });
  const sizeOf = (record: Json, path: string) => {
    if (typeof record.size === "number") return record.size;
    const child = item.children?.find((one) => one.label === path);
    if (child !== undefined) return child.size;
    return item.children === undefined ? item.size : undefined;
  };
  const rows: ResultRow[] = [];
  for (const record of Array.isArray(data.uploaded) ? data.uploaded.filter(isObject) : []) {
    const path = text(record.path) ?? "";
    rows.push(row(path, "done", texts.done, sizeOf(record, path)));
  }
  const stopped = data.stopped === true;
  for (const path of Array.isArray(data.skipped) ? data.skipped : []) {
    rows.push(row(String(path), "skipped", stopped ? texts.cancelled : texts.skipped));
  }
  const notVerified = Array.isArray(data.notVerified) ? data.notVerified : [];
  for (const path of notVerified) rows.push(row(String(path), "failed", outcome.error || texts.failed));
  if (outcome.error !== undefined && notVerified.length === 0) rows.push(row(item.label, "failed", outcome.error || texts.failed));
  return rows;
}

function singleRow(item: PlanItemLike, outcome: Outcome, texts: ResultTexts): ResultRow {
  const base = { id: item.action.id, action: item.action.name, source: item.label, name: baseName(item.label), size: item.size };
  if (outcome.error !== undefined) return { ...base, status: "failed", reason: outcome.error || texts.failed };
  const value = text(outcome.value);
  if (value !== undefined && skippedPrefixes.some((prefix) => value.startsWith(prefix))) {
    return { ...base, status: "skipped", reason: value };
  }
  if (item.action.name === "upload") return { ...base, status: "pending", reason: value ?? texts.done };
  return { ...base, status: "done", reason: value ?? texts.done };
}

function rowsOf(item: PlanItemLike, block: ToolResultBlock, texts: ResultTexts): ResultRow[] {
  const outcome = outcomeOf(block);
  const data = outcome.value;
  if (isObject(data) && Array.isArray(data.renamed)) return changeRows(item, data.renamed, texts);
  if (isObject(data) && Array.isArray(data.metadata)) return changeRows(item, data.metadata, texts);
  const isUpload = isObject(data) && (Array.isArray(data.uploaded) || Array.isArray(data.notVerified));
  if (isUpload) return uploadRows(item, outcome, texts);
  return [singleRow(item, outcome, texts)];
}

export function resultRows(plan: PlanLike, skipped: string, failed: string, done: string, cancelled: string) {
  const texts = { skipped, failed, done, cancelled };
  const items = new Map(plan.items.map((item) => [item.action.id, item]));
  const rows: ResultRow[] = [];
  const destinations = new Set<string>();
  let uploaded = 0;
  for (const block of plan.results) {
    const item = items.get(block.tool_use_id);
    if (item === undefined) continue;
    const found = rowsOf(item, block, texts);
    rows.push(...found);
    if (item.action.name === "upload") {
      destinations.add(item.destination);
      uploaded += found.filter((row) => row.status === "done").length;
    }
  }
  const counts = { done: 0, skipped: 0, failed: 0, pending: 0 };
  for (const row of rows) counts[row.status] += 1;
  const stopped = rows.length > 0 && rows.every((row) => row.status === "skipped" && row.reason === cancelled);
  return { rows, counts, uploaded, destination: destinations.size === 1 ? [...destinations][0]! : null, stopped };
}
