// The tools the model may call: their definitions (derived from the input
// rules, so each input has one source), the group lists, the definitions
// chosen for a request's capabilities, and the validation of one call.
// Touches: pure logic.
import { z } from "zod";
import { assistantCapabilities, toolGroups } from "../../api/assistantSchemas";
import {
  reducedRequestAccessDescription,
  reducedSearchCloudDescription,
  reducedSelectToolGroupDescription,
  toolDescriptions,
} from "./toolDescriptions";
import { toolInputSchemas, toolNames, type ToolName } from "./toolInputs";

export { parseToolCall, readOnlyToolNames, type ToolCall } from "./toolInputs";

export type ToolGroup = (typeof toolGroups)[number];
export type Capability = (typeof assistantCapabilities)[number];
export type AppContext = { mode: "main"; toolGroup: ToolGroup } | { mode: "helper" };

type JsonSchema = { [key: string]: unknown };

export interface ToolDefinition {
  name: string;
  description: string;
  strict: boolean;
  input_schema: JsonSchema;
}


const looseTools = new Set<ToolName>([
  "recent_changes",
  "create_folder",
  "find_local",
  "spawn_agents",
  "set_finder_tags",
  "create_share",
  "list_shares",
  "create_upload_request",
  "list_upload_requests",
  "list_sessions",
  "revoke_other_sessions",
  "get_inbox",
  "rotate_inbox_address",
  "list_versions",
]);

// The model's form of a schema: every property required, no others allowed,
// and an optional value written as a type pair with null.
function toModelSchema(node: unknown): unknown {
  if (Array.isArray(node)) return node.map(toModelSchema);
  if (typeof node !== "object" || node === null) return node;
  const entries = Object.entries(node).filter(([key]) => key !== "$schema" && key !== "default");
  const schema: JsonSchema = Object.fromEntries(entries.map(([key, value]) => [key, toModelSchema(value)]));
  const alternatives = schema.anyOf;
  if (Array.isArray(alternatives) && alternatives.length === 2) {
    const nullIndex = alternatives.findIndex((one: JsonSchema) => one.type === "null");
    const other = alternatives[1 - nullIndex] as JsonSchema | undefined;
    if (nullIndex >= 0 && other !== undefined && typeof other.type === "string") {
      delete schema.anyOf;
      const pair: JsonSchema = { ...other, type: [other.type, "null"] };
      if (Array.isArray(other.enum)) pair.enum = [...other.enum, null];
      Object.assign(schema, pair);
    }
  }
  if (schema.type === "object") {
    const properties = (schema.properties ?? {}) as JsonSchema;
    schema.properties = properties;
    schema.required = Object.keys(properties);
    schema.additionalProperties = false;
  }
  return schema;
}

function inputSchemaOf(schema: z.ZodType): JsonSchema {
  return toModelSchema(z.toJSONSchema(schema, { io: "input", unrepresentable: "any" })) as JsonSchema;
}

function definition(name: ToolName, description = toolDescriptions[name], schema: z.ZodType = toolInputSchemas[name]) {
  return { name, description, strict: !looseTools.has(name), input_schema: inputSchemaOf(schema) };
}

export const assistantTools: ToolDefinition[] = toolNames.map((name) => definition(name));

const byName = new Map(assistantTools.map((tool) => [tool.name, tool]));

function definitionsOf(names: readonly string[]): ToolDefinition[] {
  return names.map((name) => byName.get(name)!);
}

// Keeps the order of the full tool list.
function inToolOrder(names: readonly string[]): string[] {
  return toolNames.filter((name) => names.includes(name));
}

export const helperToolNames = inToolOrder(["list_local", "find_local", "stat_local", "search_cloud"]);
export const baseToolNames = inToolOrder([...helperToolNames, "ask_user", "request_access", "select_tool_group"]);

const groupExtras: Record<Exclude<ToolGroup, "core">, string[]> = {
  sharing: ["create_share", "list_shares", "revoke_share"],
  upload_requests: ["create_upload_request", "list_upload_requests", "revoke_upload_request"],
  security: ["list_sessions", "revoke_session", "revoke_other_sessions"],
  inbox: ["get_inbox", "set_inbox_enabled", "set_inbox_senders", "rotate_inbox_address"],
  versions: ["list_versions", "upload_version", "download_version", "restore_version"],
  help: ["open_help"],
  history: ["recent_changes", "undo_changes"],
  local_content: ["read_local_text"],
};

const outsideCore = new Set(["open_help", "read_local_text", ...Object.values(groupExtras).flat()]);

export const toolsByGroup: Record<ToolGroup, string[]> = {
  core: toolNames.filter((name) => !outsideCore.has(name)),
  ...(Object.fromEntries(
    Object.entries(groupExtras).map(([group, extras]) => [group, inToolOrder([...baseToolNames, ...extras])]),
  ) as Record<Exclude<ToolGroup, "core">, string[]>),
};

export const helperTools: ToolDefinition[] = definitionsOf(helperToolNames);

const reducedGroups = toolGroups.filter((group) => group !== "history" && group !== "local_content");

export const reducedToolDefinitions: ToolDefinition[] = [
  definition(
    "request_access",
    reducedRequestAccessDescription,
    z.strictObject({ place: z.enum(["desktop", "documents", "downloads", "whole_mac"]) }),
  ),
  definition("search_cloud", reducedSearchCloudDescription, z.strictObject({ query: z.string() })),
  definition(
    "select_tool_group",
    reducedSelectToolGroupDescription,
    z.strictObject({ group: z.enum(reducedGroups) }),
  ),
];
const reducedByName = new Map(reducedToolDefinitions.map((tool) => [tool.name, tool]));

function groupAllowed(group: ToolGroup, capabilities: readonly string[]): boolean {
  if (group === "history") return capabilities.includes("change_history");
  if (group === "local_content") return capabilities.includes("read_local_text");
  return true;
}

function selectToolGroupFor(capabilities: readonly string[]): ToolDefinition {
  const full = capabilities.includes("change_history");
  const groups = toolGroups.filter((group) => groupAllowed(group, capabilities));
  const description = full ? toolDescriptions.select_tool_group : reducedSelectToolGroupDescription;
  return definition("select_tool_group", description, z.strictObject({ group: z.enum(groups) }));
}

const needs: Partial<Record<string, Capability>> = {
  recent_changes: "change_history",
  undo_changes: "change_history",
  read_local_text: "read_local_text",
};
const reducedWithout: Partial<Record<string, Capability>> = {
  search_cloud: "search_scope",
  request_access: "exact_access",
};

// The tools offered for a request. Without capabilities this answers the
// tool-group switch: the helper tools in helper mode, else the group's list.
export function toolsFor(appContext: AppContext | undefined, capabilities?: readonly string[]): ToolDefinition[] {
  if (capabilities === undefined) {
    if (appContext?.mode === "helper") return helperTools;
    return definitionsOf(toolsByGroup[appContext?.toolGroup ?? "core"]);
  }
  let group: ToolGroup = appContext?.mode === "main" ? appContext.toolGroup : "core";
  if (!groupAllowed(group, capabilities)) group = "core";
  return toolsByGroup[group]
    .filter((name) => needs[name] === undefined || capabilities.includes(needs[name]))
    .map((name) => {
      if (name === "select_tool_group") return selectToolGroupFor(capabilities);
      const reducedBy = reducedWithout[name];
      if (reducedBy !== undefined && !capabilities.includes(reducedBy)) return reducedByName.get(name)!;
      return byName.get(name)!;
    });
}
