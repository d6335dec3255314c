// The message forms the assistant keeps and reads besides the request body:
// a conversation as stored, and the stream's usage event.
// Touches: pure logic.
import { z } from "zod";
import { carriesCacheControl, messageSchema } from "../../api/assistantSchemas";

export {
  aiMessagesRequestSchema,
  aiUsageSchema,
  assistantCapabilities,
  carriesCacheControl,
  toolGroups,
} from "../../api/assistantSchemas";

export type Message = z.infer<typeof messageSchema>;
export type ContentBlock = { type: string; [key: string]: unknown };

// A conversation's messages as kept on this computer.
export const storedMessagesSchema = z
  .array(messageSchema)
  .max(20_000)
  .refine((messages) => messages.length === 0 || messages[0]!.role === "user", { error: "user_first" })
  .refine((messages) => !carriesCacheControl(messages), { error: "cache_control" });

export const usageEventSchema = z.object({
  costMicroUsd: z.number().int().min(0),
  servedModel: z.string().min(1),
});
