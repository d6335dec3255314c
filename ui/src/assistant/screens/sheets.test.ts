import { setLanguagePreference } from "../../i18n";
import type { Message } from "../contract/messages";
import { ageGroup, conversationPreview, findConversations, relativeTime } from "./sheets";

afterEach(() => setLanguagePreference("en"));

// Wednesday 16 December 2026, 10:00 local time.
const wednesday = new Date(2026, 11, 16, 10, 0).getTime();
const at = (day: number, hours: number, minutes = 0) => new Date(2026, 11, day, hours, minutes).getTime();

describe("ageGroup", () => {
  it.each([
    ["00:30 today", at(16, 0, 30), wednesday, "today"],
    ["a moment in the future", wednesday + 60_000, wednesday, "today"],
    ["23:59 yesterday", at(15, 23, 59), wednesday, "yesterday"],
    ["Monday 00:00", at(14, 0), wednesday, "week"],
    ["last Sunday 23:59", at(13, 23, 59), wednesday, "earlier"],
    ["Sunday, seen on Monday", at(13, 12), at(14, 9), "yesterday"],
    ["Saturday, seen on Monday", at(12, 12), at(14, 9), "earlier"],
    ["Monday, seen on Sunday", at(14, 8), at(20, 9), "week"],
  ])("%s is %s", (_, updatedAt, now, group) => {
    expect(ageGroup(updatedAt, now)).toBe(group);
  });
});

describe("relativeTime", () => {
  it.each([
    ["en", 30_000, "now"],
    ["en", 5 * 60_000 + 59_000, "5 minutes ago"],
    ["en", 3 * 3_600_000 + 59 * 60_000, "3 hours ago"],
    ["en", 36 * 3_600_000, "yesterday"],
    ["en", 9 * 86_400_000, "9 days ago"],
    ["pl", 30_000, "teraz"],
    ["pl", 5 * 60_000, "5 minut temu"],
    ["pl", 3 * 3_600_000, "3 godziny temu"],
    ["pl", 2 * 86_400_000, "przedwczoraj"],
  ] as const)("in %s, %i ms ago reads %s", (language, ago, text) => {
    setLanguagePreference(language);
    expect(relativeTime(wednesday - ago, wednesday)).toBe(text);
  });
});

const user = (text: string): Message => ({ role: "user", content: text }) as Message;
const answer = (text: string): Message => ({ role: "assistant", content: [{ type: "text", text }] }) as Message;

describe("findConversations", () => {
  const conversations = [
    { id: "a", title: "Invoices", messages: [user("find my invoices"), answer("Found three in Documents.")], updatedAt: 3 },
    { id: "b", title: "Photos", messages: [user("tidy photos"), answer("Moved the Zażółć album.")], updatedAt: 5, pinned: true as const },
    { id: "c", title: "Desktop", messages: [user("clean the desktop")], updatedAt: 9 },
  ];

  it("orders pinned first, then the newest", () => {
    expect(findConversations(conversations, "  ").map((one) => one.id)).toEqual(["b", "c", "a"]);
  });

  it("finds a word that occurs only in an answer, whatever its case or Unicode form", () => {
    expect(findConversations(conversations, "DOCUMENTS").map((one) => one.id)).toEqual(["a"]);
    expect(findConversations(conversations, " zaz\u0307o\u0301ł\u0107 ".normalize("NFD")).map((one) => one.id)).toEqual(["b"]);
    expect(findConversations(conversations, "nothing like it")).toEqual([]);
  });

  it("previews the last message with text, else the draft", () => {
    expect(conversationPreview({ ...conversations[0]!, messages: [...conversations[0]!.messages, answer("  ")] })).toBe("Found three in Documents.");
    expect(conversationPreview({ id: "d", title: "New", messages: [], updatedAt: 0, draft: "half a thought" })).toBe("half a thought");
  });
});
