// Tool results as the model receives them: untrusted data in an envelope,
// and one round's results fitted into 64 KiB.
// Touches: pure logic.
import { escapeBidiJson } from "../../kit/safeText";
import { utf8Length } from "../utf8";

export interface ToolResultBlock {
  type: "tool_result";
  tool_use_id: string;
  content: string;
  is_error?: true;
}

export function toolResult(toolUseId: string, value: unknown, isError = false): ToolResultBlock {
  const content = escapeBidiJson(JSON.stringify({ untrustedData: value }));
  return { type: "tool_result", tool_use_id: toolUseId, content, ...(isError ? { is_error: true as const } : {}) };
}

// The value inside a result's envelope (undefined when it holds none).
export function resultValue(block: ToolResultBlock): unknown {
  try {
    const parsed: unknown = JSON.parse(block.content);
    return typeof parsed === "object" && parsed !== null ? (parsed as { untrustedData?: unknown }).untrustedData : undefined;
  } catch {
    return undefined;
  }
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const lengthOf = (value: unknown) => (Array.isArray(value) ? value.length : 0);

export function countResultRows(rows: unknown[]): { done: number; skipped: number; failed: number } {
  const counts = { done: 0, skipped: 0, failed: 0 };
  for (const row of rows) {
    if (isObject(row) && row.error !== undefined) counts.failed += 1;
    else if (isObject(row) && row.skipped !== undefined && row.skipped !== false) counts.skipped += 1;
    else counts.done += 1;
  }
  return counts;
}

// The counts that stay when an upload, rename or metadata result is cut.
export function uploadResultSummary(value: unknown): Json | undefined {
  const data = isObject(value) && isObject(value.completed) ? value.completed : value;
  if (!isObject(data)) return undefined;
  if (Array.isArray(data.uploaded) || typeof data.uploadedCount === "number") {
    return {
      uploadedCount: typeof data.uploadedCount === "number" ? data.uploadedCount : lengthOf(data.uploaded),
      uploadedBytes: typeof data.uploadedBytes === "number" ? data.uploadedBytes : 0,
      skippedCount: lengthOf(data.skipped),
      notVerifiedCount: lengthOf(data.notVerified),
      originalsKept: data.originalsKept === true,
    };
  }
  const rows = Array.isArray(data.renamed) ? data.renamed : Array.isArray(data.metadata) ? data.metadata : null;
  return rows === null ? undefined : countResultRows(rows);
}

const roundBudget = 65_536;

// The leading characters of `text` within `bytes` bytes of UTF-8.
function leading(text: string, bytes: number): string {
  let used = 0;
  let end = 0;
  for (const character of text) {
    used += utf8Length(character);
    if (used > bytes) break;
    end += character.length;
  }
  return text.slice(0, end);
}

// Below this many bytes a result is never cut: its account would take
// about as much room as the result.
const minShare = 512;

// The share of each result that must be cut (null: kept whole). Results are
// taken smallest first; each is kept while it fits an even part of what is
// left, less 256 bytes, or the minimum share; the larger rest are cut to that
// even part, never below the minimum.
function cutShares(sizes: readonly number[]): (number | null)[] {
  const order = sizes.map((_, index) => index).sort((a, b) => sizes[a]! - sizes[b]!);
  const shares: (number | null)[] = sizes.map(() => null);
  let left = roundBudget;
  for (const [position, index] of order.entries()) {
    const share = Math.max(minShare, Math.floor(left / (order.length - position)) - 256);
    if (sizes[index]! > share) {
      for (const rest of order.slice(position)) shares[rest] = share;
      break;
    }
    left -= sizes[index]!;
  }
  return shares;
}

// One round's results within 64 KiB where they are few enough to share it:
// the largest are replaced by a short account of themselves first.
export function fitToolResults(results: ToolResultBlock[], truncatedNote: string): ToolResultBlock[] {
  const shares = cutShares(results.map((result) => utf8Length(result.content)));
  return results.map((result, index) => {
    const share = shares[index];
    if (share === null || share === undefined) return result;
    const summary = uploadResultSummary(resultValue(result));
    const value = {
      truncated: true,
      note: truncatedNote,
      ...(summary !== undefined ? { summary } : {}),
      preview: leading(result.content, Math.floor(share / 6)),
    };
    return toolResult(result.tool_use_id, value, result.is_error === true);
  });
}
