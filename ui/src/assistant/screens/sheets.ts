// The rules of the assistant's sheets: how conversations are found, ordered
// and grouped by age, how long ago something happened in the user's
// language, and which journal entries belong to no plan.
// Touches: pure logic (reads the active locale).
import { currentLocale } from "../../i18n";
import type { ContentBlock, Message } from "../contract/messages";

export type AgeGroup = "today" | "yesterday" | "week" | "earlier";

const minute = 60_000;
const hour = 3_600_000;
const day = 86_400_000;

// Local midnight of the day `now` falls in, moved by `days`.
function midnight(now: number, days = 0): number {
  const date = new Date(now);
  date.setHours(0, 0, 0, 0);
  date.setDate(date.getDate() + days);
  return date.getTime();
}

// Today since local midnight, yesterday since the midnight before, this
// week since Monday 00:00, else earlier. Calendar days, so that a change of
// summer time does not move the borders.
export function ageGroup(updatedAt: number, now: number): AgeGroup {
  if (updatedAt >= midnight(now)) return "today";
  if (updatedAt >= midnight(now, -1)) return "yesterday";
  const sinceMonday = (new Date(now).getDay() + 6) % 7;
  if (updatedAt >= midnight(now, -sinceMonday)) return "week";
  return "earlier";
}

// How long ago, in whole minutes, hours or days, worded by the locale
// ("now" under a minute).
export function relativeTime(value: number, now: number): string {
  const format = new Intl.RelativeTimeFormat(currentLocale(), { numeric: "auto" });
  const past = Math.max(0, now - value);
  if (past < minute) return format.format(0, "second");
  if (past < hour) return format.format(-Math.floor(past / minute), "minute");
  if (past < day) return format.format(-Math.floor(past / hour), "hour");
  return format.format(-Math.floor(past / day), "day");
}

// The plain text of a message: its text, or its text blocks.
function messageText(message: Message): string {
  if (typeof message.content === "string") return message.content;
  return (message.content as ContentBlock[])
    .filter((block) => block.type === "text")
    .map((block) => String(block.text ?? ""))
    .join("\n");
}

const folded = (text: string) => text.normalize("NFC").toLowerCase();

export interface Listed {
  id: string;
  title: string;
  messages: readonly Message[];
  pinned?: boolean | undefined;
  updatedAt: number;
}

// Conversations whose title or any message contains the query, pinned
// first, then the most recently updated.
export function findConversations<T extends Listed>(conversations: readonly T[], query: string): T[] {
  const wanted = folded(query.trim());
  const found =
    wanted === ""
      ? [...conversations]
      : conversations.filter(
          (one) => folded(one.title).includes(wanted) || one.messages.some((message) => folded(messageText(message)).includes(wanted)),
        );
  return found.sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true) || b.updatedAt - a.updatedAt);
}

// The line under a conversation's title: its last message with text, or
// what the user started typing.
export function conversationPreview(conversation: Listed & { draft?: string }): string {
  for (let index = conversation.messages.length - 1; index >= 0; index -= 1) {
    const text = messageText(conversation.messages[index]!).trim();
    if (text !== "") return text;
  }
  return conversation.draft ?? "";
}

const ageGroups: readonly AgeGroup[] = ["today", "yesterday", "week", "earlier"];

// The conversations in their age groups, in the given order, empty groups left out.
export function groupByAge<T extends Listed>(conversations: readonly T[], now: number): { group: AgeGroup; conversations: T[] }[] {
  return ageGroups
    .map((group) => ({ group, conversations: conversations.filter((one) => ageGroup(one.updatedAt, now) === group) }))
    .filter((one) => one.conversations.length > 0);
}
