import type { Message } from "../contract/messages";
import type { ExecutedPlanRecord } from "../controller/types";
import { toolResult } from "../loop/results";
import type { Activity } from "../storage";
import { assistantText, calls, executed, item, results, user } from "./ChatTesting";
import { chatLayout, contentReadCount } from "./chatTurns";

const moved = executed([item("t1", "move_local")], [toolResult("t1", { moved: 3 })]);

// A request, a round of moves with their results, then the reply.
const moveRound = (reply: string, outcome = toolResult("t1", { moved: 3 })): Message[] => [
  user("move the photos"),
  calls(["t1", "move_local"]),
  results(outcome),
  assistantText(reply),
];

const layout = (messages: Message[], plans: ExecutedPlanRecord[] = [moved], activities: Activity[] = []) =>
  chatLayout({ messages, activities, plans, live: true });

describe("answers that restate a receipt", () => {
  it.each([
    ["a short report after a fully successful move card", moveRound("I moved 3 photos."), [moved], true],
    ["a report that asks a question", moveRound("I moved 3 photos. Shall I rename them?"), [moved], false],
    ["a report after a failed move", moveRound("One failed.", toolResult("t1", "assistant_file_changed", true)), [moved], false],
    ["a report whose card was cancelled", moveRound("Nothing moved."), [{ ...moved, cancelled: true }], false],
    ["a report whose card was replaced", moveRound("Nothing moved."), [{ ...moved, replaced: true }], false],
    ["a report with no card at all", moveRound("I moved 3 photos."), [], false],
    [
      "a report after a read-only round",
      [user("what is here"), calls(["r1", "list_local"]), results(toolResult("r1", { items: [] })), assistantText("Nothing.")],
      [executed([item("r1", "list_local")], [toolResult("r1", { items: [] })])],
      false,
    ],
    [
      "a report after a round mixing an action with a read",
      [user("tidy"), calls(["t1", "move_local"], ["r1", "list_local"]), results(toolResult("t1", {}), toolResult("r1", {})), assistantText("Done.")],
      [moved],
      false,
    ],
  ] as const)("%s → hidden %s", (_case, messages, plans, hidden) => {
    const { turns } = layout([...messages], [...plans]);
    expect(turns).toHaveLength(1);
    expect(turns[0]!.answers.map((answer) => answer.hidden)).toEqual([hidden]);
  });
});

describe("turns", () => {
  it("starts a turn at each typed request, not at tool results, and attaches activity and plans", () => {
    const messages = [
      user("list the desktop"),
      calls(["r1", "list_local"]),
      results(toolResult("r1", { items: [] })),
      assistantText("Three photos."),
      ...moveRound("Moved."),
    ];
    const entry = (answerIndex: number, id: string): Activity => ({ id, name: "list_local", label: "/home/u", startedAt: 0, answerIndex });
    const stray = executed([item("gone", "trash_local")], [toolResult("gone", {})]);
    const { turns, loosePlans } = layout(messages, [moved, stray], [entry(0, "a"), entry(4, "b"), entry(99, "c")]);
    expect(turns.map((turn) => [turn.start, turn.end, turn.userText])).toEqual([
      [0, 4, "list the desktop"],
      [4, 8, "move the photos"],
    ]);
    expect(turns.map((turn) => turn.activities.map((one) => one.id))).toEqual([["a"], ["b", "c"]]);
    expect(turns.map((turn) => turn.plans.map((plan) => plan.id))).toEqual([[], [moved.id]]);
    expect(loosePlans).toEqual([stray]);
  });

  it("reads the typed text of a request that carries a file context", () => {
    const withContext = { role: "user", content: [{ type: "text", text: "tidy this" }, { type: "text", text: "context" }] } as Message;
    expect(layout([withContext], []).turns[0]!.userText).toBe("tidy this");
  });

  it("keeps the first 4,000 characters of each successful read, by call id, only when live", () => {
    const long = "x".repeat(5_000);
    const messages = [
      user("summarise"),
      calls(["read1", "read_local_text"], ["read2", "read_local_text"]),
      results(toolResult("read1", { text: long, chars: 5_000 }), toolResult("read2", "assistant_content_read_failed", true)),
    ];
    const live = layout(messages, []).turns[0]!.excerpts;
    expect([...live.keys()]).toEqual(["read1"]);
    expect(live.get("read1")).toHaveLength(4_000);
    expect(chatLayout({ messages, activities: [], plans: [], live: false }).turns[0]!.excerpts.size).toBe(0);
  });
});

describe("contentReadCount", () => {
  const read = (extra: Partial<Activity>): Activity => ({ id: "r", name: "read_local_text", label: "a.pdf", startedAt: 0, answerIndex: 0, duration: 5, ...extra });
  it.each([
    ["no reads", [], 0],
    ["one read still running", [read({ content: { kind: "pdf", chars: 10 } }), read({ duration: undefined })], 0],
    ["only unsupported formats", [read({ content: { kind: "unsupported", chars: 0 } })], 0],
    ["a pdf and an unsupported file", [read({ content: { kind: "pdf", chars: 10 } }), read({ content: { kind: "unsupported", chars: 0 } })], 1],
  ] as const)("%s → %i", (_case, entries, count) => {
    expect(contentReadCount([...entries])).toBe(count);
  });
});
