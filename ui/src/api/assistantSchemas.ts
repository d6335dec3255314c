// What travels to and from the assistant's model endpoint as far as the API
// client checks it: the body of a model request and the usage reply.
// Touches: pure logic.
import { z } from "zod";
import { countSchema } from "./fields";

// The capability names sent with every model request.
export const assistantCapabilities = ["search_scope", "change_history", "exact_access", "read_local_text"] as const;

export const toolGroups = [
  "core",
  "sharing",
  "upload_requests",
  "security",
  "inbox",
  "versions",
  "help",
  "history",
  "local_content",
] as const;

const userText = z.string().min(1).max(100_000);
const textBlock = z.looseObject({ type: z.literal("text"), text: z.string() });

const userBlock = z.discriminatedUnion("type", [
  z.looseObject({ type: z.literal("text"), text: userText }),
  z.looseObject({
    type: z.literal("tool_result"),
    tool_use_id: z.string(),
    content: z.union([z.string().max(100_000), z.array(textBlock)]),
    is_error: z.literal(true).optional(),
  }),
]);

// The model's own blocks are kept as received; only a text block must carry its text.
const assistantBlock = z.union([textBlock, z.looseObject({ type: z.string().refine((type) => type !== "text") })]);

export const messageSchema = z.discriminatedUnion("role", [
  z.looseObject({ role: z.literal("user"), content: z.union([userText, z.array(userBlock).min(1).max(532)]) }),
  z.looseObject({
    role: z.literal("assistant"),
    content: z.union([z.string().min(1), z.array(assistantBlock).min(1).max(532)]),
  }),
]);

// Prompt caching is the service's business: no object in a message may ask for it.
export function carriesCacheControl(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(carriesCacheControl);
  if (typeof value !== "object" || value === null) return false;
  return Object.hasOwn(value, "cache_control") || Object.values(value).some(carriesCacheControl);
}

export const aiMessagesRequestSchema = z.strictObject({
  capabilities: z.array(z.enum(assistantCapabilities)).max(16).optional(),
  appContext: z
    .discriminatedUnion("mode", [
      z.strictObject({ mode: z.literal("main"), toolGroup: z.enum(toolGroups) }),
      z.strictObject({ mode: z.literal("helper") }),
    ])
    .optional(),
  quality: z.enum(["standard", "high"]),
  messages: z
    .array(messageSchema)
    .min(1)
    .max(200)
    .refine((messages) => messages[0]?.role === "user" && messages.at(-1)?.role === "user", {
      error: "user_first_and_last",
    })
    .refine((messages) => !carriesCacheControl(messages), { error: "cache_control" }),
});

export type AiMessagesInput = z.input<typeof aiMessagesRequestSchema>;

export const aiUsageSchema = z.object({
  estimated: z.boolean(),
  month: z.string().regex(/^[0-9]{4}-(0[1-9]|1[0-2])$/),
  requests: countSchema,
  costMicroUsd: countSchema,
});

export type AiUsage = z.infer<typeof aiUsageSchema>;
