// The input rule of every tool the model may call: a call whose input fails
// its rule is answered with an error result and never runs.
// Touches: pure logic.
import { z } from "zod";
import { toolGroups } from "../../api/assistantSchemas";
import {
  allowedSendersSchema,
  helpTopicSchema,
  idSchema,
  privacyLevelSchema,
  sessionIdSchema,
  titleSchema,
} from "../../api/fields";

const path = z.string().min(1).max(4_096);
const anyPath = z.string().min(1);
const kind = z.enum(["file", "folder"]);
const newName = z.string().max(1_024);
const digits = (max: number) => z.string().regex(new RegExp(`^[0-9]{0,${max}}$`));
const items = <T extends z.ZodType>(item: T) => z.array(item).min(1).max(500);
const empty = z.strictObject({});

// Options are one answer per line: 2 to 4 lines, none blank.
function optionLinesValid(options: string): boolean {
  const lines = options.split(/\r?\n/);
  return lines.length >= 2 && lines.length <= 4 && lines.every((line) => line.trim() !== "");
}

// A tag as shown: trimmed, 1 to 64 characters, no control characters.
const tag = z
  .string()
  .trim()
  .min(1)
  .max(64)
  .refine((text) => [...text].every((character) => character >= " " && character !== "\u007F"));
const tags = z.array(tag).max(32);

const description = z
  .string()
  .max(2_000)
  .refine((text) => !["\u0001", "\u0002", "\u0003"].some((marker) => text.includes(marker)));

const uploadRequestTitle = titleSchema(100);

const requestAccess = z
  .strictObject({
    place: z.enum(["desktop", "documents", "downloads", "whole_mac", "folder"]),
    path: z.string().max(4_096).default(""),
  })
  .refine((input) => (input.place === "folder" ? input.path.startsWith("/") : input.path === ""), {
    error: "invalid_place_path",
  });

const createFolder = z
  .strictObject({
    location: z.enum(["local", "cloud"]),
    parent: z.string(),
    name: z.string(),
    privacyLevel: privacyLevelSchema.nullable().optional(),
  })
  .refine((input) => input.location === "cloud" || input.privacyLevel == null, { error: "local_privacy" });

const listUploadRequests = z
  .strictObject({ publicRef: idSchema.nullable(), cursor: idSchema.nullable() })
  .refine((input) => input.publicRef !== null || input.cursor === null, { error: "cursor_without_ref" });

// One schema per tool, in the order the tools are defined.
export const toolInputSchemas = {
  read_local_text: z.strictObject({ path }),
  recent_changes: empty,
  undo_changes: z.strictObject({ taskId: z.string().min(1).max(100) }),
  request_access: requestAccess,
  search_cloud: z.strictObject({ query: z.string(), folderId: z.union([idSchema, z.literal("")]).optional() }),
  download: z.strictObject({ fileId: z.string(), destinationPath: z.string() }),
  upload: z.strictObject({ sourcePath: z.string(), folderId: z.string() }),
  list_local: z.strictObject({ path: anyPath, cursor: digits(5).default("") }),
  move_local: z.strictObject({ sourcePath: z.string(), destinationPath: z.string() }),
  rename_local: z.strictObject({ items: items(z.strictObject({ path, newName })) }),
  create_folder: createFolder,
  move_cloud: z.strictObject({ itemId: z.string(), kind, folderId: z.string() }),
  find_local: z.strictObject({
    path: anyPath,
    nameContains: z.string().max(255),
    extensions: z.string().max(255),
    minSize: digits(15),
    maxSize: digits(15),
    modifiedBefore: digits(15),
    modifiedAfter: digits(15),
  }),
  trash_local: z.strictObject({ path: anyPath }),
  trash_cloud: z.strictObject({ itemId: idSchema, kind }),
  ask_user: z.strictObject({
    question: z.string().min(1).max(1_000),
    options: z.string().max(1_000).refine(optionLinesValid, { error: "invalid_options" }),
  }),
  rename_cloud: z.strictObject({ items: items(z.strictObject({ id: idSchema, kind, newName })) }),
  stat_local: z.strictObject({ path }),
  spawn_agents: z.strictObject({
    tasks: z
      .array(
        z.strictObject({
          title: z.string().min(1).max(100),
          instructions: z.string().min(1).max(2_000),
          roots: z.array(path).max(20).default([]),
        }),
      )
      .min(1)
      .max(4),
  }),
  set_descriptions: z.strictObject({ items: items(z.strictObject({ fileId: idSchema, description })) }),
  set_finder_tags: z.strictObject({ items: items(z.strictObject({ path, add: tags, remove: tags })) }),
  create_share: z.strictObject({
    fileId: idSchema,
    mode: z.enum(["link", "send"]),
    expiresInHours: z.number().int().min(1).max(720),
    password: z.string().min(8).max(128).nullable(),
    maxDownloads: z.number().int().min(1).max(1_000).nullable(),
  }),
  list_shares: z.strictObject({ fileId: idSchema.nullable(), cursor: idSchema.nullable() }),
  revoke_share: z.strictObject({ publicRef: idSchema }),
  select_tool_group: z.strictObject({ group: z.enum(toolGroups) }),
  create_upload_request: z.strictObject({
    folderId: idSchema.nullable(),
    title: uploadRequestTitle,
    expiresInDays: z.number().int().min(1).max(90),
    maxFiles: z.number().int().min(1).max(1_000).nullable(),
    maxBytes: z.number().int().min(1_000_000).max(100_000_000_000).nullable(),
  }),
  list_upload_requests: listUploadRequests,
  revoke_upload_request: z.strictObject({ publicRef: idSchema }),
  list_sessions: empty,
  revoke_session: z.strictObject({ id: sessionIdSchema }),
  revoke_other_sessions: empty,
  get_inbox: empty,
  set_inbox_enabled: z.strictObject({ enabled: z.boolean() }),
  set_inbox_senders: z.strictObject({ allowedSenders: allowedSendersSchema }),
  rotate_inbox_address: empty,
  tighten_folder_privacy: z.strictObject({ folderId: idSchema, privacyLevel: privacyLevelSchema }),
  list_versions: z.strictObject({ fileId: idSchema, cursor: idSchema.nullable(), includeDeleted: z.boolean() }),
  upload_version: z.strictObject({ fileId: idSchema, sourcePath: path }),
  download_version: z.strictObject({ fileId: idSchema, versionId: idSchema, destinationPath: path }),
  restore_version: z.strictObject({ fileId: idSchema, versionId: idSchema }),
  open_help: z.strictObject({ topic: helpTopicSchema }),
} as const;

export type ToolName = keyof typeof toolInputSchemas;
export const toolNames = Object.keys(toolInputSchemas) as ToolName[];

// The single-item description change that older stored conversations hold;
// it has no definition of its own and runs as one row of set_descriptions.
export const legacyToolInputSchemas = {
  set_description: z.strictObject({ fileId: z.string(), description: z.string() }),
} as const;

export interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

// The tools that read and change nothing: answered at once, never on a card.
export const readOnlyToolNames: ReadonlySet<string> = new Set([
  "list_local",
  "find_local",
  "stat_local",
  "read_local_text",
  "search_cloud",
  "recent_changes",
  "list_shares",
  "list_versions",
  "list_sessions",
  "get_inbox",
  "list_upload_requests",
  "select_tool_group",
]);

const allInputSchemas: Record<string, z.ZodType> = { ...toolInputSchemas, ...legacyToolInputSchemas };

// The key a restoring download keeps beside its input: the original's name.
const downloadTargetName = "downloadTargetName";

export interface ParseOptions {
  // An action this program kept itself (a remaining action of a stored
  // conversation): a restoring download may carry the original's name. The
  // model's own calls never choose a download's name.
  ownAction?: boolean;
}

// One tool call with its input validated and defaults filled in; null for an
// unknown tool or an input that fails its rule.
export function parseToolCall(call: { id: string; name: string; input: unknown }, options: ParseOptions = {}): ToolCall | null {
  if (!Object.hasOwn(allInputSchemas, call.name)) return null;
  if (typeof call.input !== "object" || call.input === null || Array.isArray(call.input)) return null;
  const { [downloadTargetName]: targetName, ...input } = call.input as Record<string, unknown>;
  const carried = options.ownAction === true && call.name === "download" && typeof targetName === "string";
  if (targetName !== undefined && !carried) return null;
  const parsed = allInputSchemas[call.name]!.safeParse(input);
  if (!parsed.success) return null;
  const validated = parsed.data as Record<string, unknown>;
  return { id: call.id, name: call.name, input: carried ? { ...validated, [downloadTargetName]: targetName } : validated };
}
