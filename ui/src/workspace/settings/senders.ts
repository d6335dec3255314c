// The approved-senders text as the user types it and the list the service
// takes: split at new lines, commas and semicolons, trimmed, empty parts
// dropped, then checked as the sender list (lower-cased, deduplicated, 1 to
// 20 valid addresses).
// Touches: nothing outside itself.
import { allowedSendersSchema } from "../../api/fields";

// The list to send, or null when the text is not a valid sender list.
export function parseSenders(text: string): string[] | null {
  const parts = text
    .split(/[\n,;]/)
    .map((part) => part.trim())
    .filter((part) => part !== "");
  const checked = allowedSendersSchema.safeParse(parts);
  return checked.success ? checked.data : null;
}

export function sendersText(senders: readonly string[]): string {
  return senders.join("\n");
}
