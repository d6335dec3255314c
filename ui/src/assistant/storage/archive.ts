// Executed plans as they are kept: in a conversation and, once the
// conversation is deleted, in the archive of changes.
// Touches: pure logic.
import { z } from "zod";
import type { Message } from "../contract/messages";
import { readOnlyToolNames } from "../contract/toolInputs";
import { resultValue, type ToolResultBlock } from "../loop/results";
import { answeredCalls, redactAction, redactResult } from "./redaction";

const count = z.number().int().min(0);

const metadataRow = z.looseObject({
  id: z.string(),
  source: z.string(),
  name: z.string(),
  before: z.string(),
  after: z.string(),
  error: z.string().optional(),
  size: z.number().optional(),
});

const archivedItem = z
  .looseObject({
    action: z.looseObject({ id: z.string(), name: z.string(), input: z.unknown() }),
    label: z.string(),
    destination: z.string(),
    notice: z.string().optional(),
    metadata: z.array(metadataRow).optional(),
    sourceFolder: z.string().optional(),
    size: z.unknown(),
  })
  .transform((item) => {
    const { snapshot: _snapshot, ...rest } = item as typeof item & { snapshot?: unknown };
    return { ...rest, size: count.safeParse(item.size).data ?? 0, verified: false };
  });

const resultBlock = z.looseObject({
  type: z.literal("tool_result"),
  tool_use_id: z.string(),
  content: z.string().refine((text) => {
    try {
      JSON.parse(text);
      return true;
    } catch {
      return false;
    }
  }),
  is_error: z.literal(true).optional(),
});

export const archivedPlanSchema = z.looseObject({
  id: z.string(),
  createdAt: z.number(),
  results: z.array(resultBlock),
  journal: z.array(z.string()),
  items: z.array(archivedItem),
  taskId: z.string().max(100).optional(),
  taskTitle: z.string().max(200).optional(),
  undoneAt: count.optional(),
  undoProgress: z.array(z.string()).max(10_000).optional(),
  spaceBefore: count.optional(),
  spaceAfter: count.optional(),
  // The files a plan left in place: their paths as the controller keeps
  // them, or just their number.
  keptFiles: z.union([count, z.array(z.string())]).optional(),
  keptFolder: z.string().max(4_096).optional(),
  cancelled: z.literal(true).optional(),
  replaced: z.literal(true).optional(),
});

export type ArchivedPlan = z.infer<typeof archivedPlanSchema>;

// Invalid entries are skipped, never fatal.
export function parseArchivedChanges(value: unknown): ArchivedPlan[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    const parsed = archivedPlanSchema.safeParse(entry);
    return parsed.success ? [parsed.data] : [];
  });
}


interface PlanLike {
  results: ToolResultBlock[];
  items: { action: { id: string; name: string; input: unknown } }[];
}

// Plans as stored: without the items of read-only tools, their results
// redacted and limited to the items kept, and without results of read-only
// calls that the messages hold.
export function actionOnlyPlans<T extends PlanLike>(plans: readonly T[], messages: readonly Message[]): T[] {
  const readCalls = new Set<string>();
  for (const message of messages) {
    if (message.role !== "assistant" || !Array.isArray(message.content)) continue;
    for (const block of message.content as { type: string; id?: unknown; name?: unknown }[]) {
      if (block.type === "tool_use" && readOnlyToolNames.has(String(block.name))) readCalls.add(String(block.id));
    }
  }
  return plans.map((plan) => {
    const items = plan.items
      .filter((item) => !readOnlyToolNames.has(item.action.name))
      .map((item) => ({ ...item, action: { ...item.action, input: redactAction(item.action.name, item.action.input) } }));
    const names = new Map(items.map((item) => [item.action.id, item.action.name]));
    const results = plan.results
      .filter((result) => names.has(result.tool_use_id) && !readCalls.has(result.tool_use_id))
      .map((result) => redactResult(result, names.get(result.tool_use_id), "storage") ?? result);
    return { ...plan, items, results };
  });
}

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface CopySource {
  fileId: string;
  path: string;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

// The local copies a result proves: uploads, uploaded versions and downloads.
function sourcesOf(name: string, input: unknown, value: unknown): CopySource[] {
  const data = isObject(value) && isObject(value.completed) ? value.completed : value;
  if (!isObject(data) || !isObject(input)) return [];
  if (name === "upload" && Array.isArray(data.uploaded)) {
    return data.uploaded.filter(isObject).map((one) => ({ fileId: String(one.fileId), path: String(one.path) }));
  }
  if (name === "upload_version" && data.unverifiedCopy === undefined) {
    const fileId = text(data.fileId);
    const path = text(input.sourcePath);
    return fileId && path ? [{ fileId, path }] : [];
  }
  if ((name === "download" || name === "download_version") && typeof data.downloaded === "string") {
    const fileId = text(input.fileId);
    const folder = text(input.destinationPath);
    const targets = Array.isArray(data.targets) ? data.targets : [];
    return targets.flatMap((target) => {
      const path = isObject(target) ? text(target.path) : text(target);
      if (!fileId || path === undefined) return [];
      return [{ fileId, path: path === folder ? `${folder}/${data.downloaded as string}` : path }];
    });
  }
  return [];
}

export interface SourceVisit {
  name: string;
  input: unknown;
  result: ToolResultBlock;
}

// The plans' and messages' results with their calls.
export function visitsOf(plans: readonly PlanLike[], messages: readonly Message[]): SourceVisit[] {
  const visits: SourceVisit[] = [];
  for (const plan of plans) {
    const calls = new Map(plan.items.map((item) => [item.action.id, item.action]));
    for (const result of plan.results) {
      const call = calls.get(result.tool_use_id);
      if (call) visits.push({ name: call.name, input: call.input, result });
    }
  }
  const answered = answeredCalls(messages);
  for (const [index, message] of messages.entries()) {
    if (message.role !== "user" || !Array.isArray(message.content)) continue;
    for (const block of message.content as Json[]) {
      if (block.type !== "tool_result") continue;
      const call = answered[index]!.get(String(block.tool_use_id));
      if (call && typeof block.content === "string") visits.push({ ...call, result: block as unknown as ToolResultBlock });
    }
  }
  return visits;
}

// Pairs of a cloud file and its local copy, each once.
export function cloudCopySources(visits: readonly SourceVisit[]): CopySource[] {
  const seen = new Set<string>();
  const sources: CopySource[] = [];
  for (const visit of visits) {
    for (const source of sourcesOf(visit.name, visit.input, resultValue(visit.result))) {
      const key = `${source.fileId}\n${source.path}`;
      const local = source.path.startsWith("/") || source.path.startsWith("~/");
      if (!uuidPattern.test(source.fileId) || !local || seen.has(key)) continue;
      seen.add(key);
      sources.push(source);
    }
  }
  return sources;
}
