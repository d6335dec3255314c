import { afterEach, describe, expect, it, vi } from "vitest";
import type { ContentBlock, Message } from "../contract/messages";
import type { ToolCall } from "../contract/tools";
import { AssistantError } from "../errors";
import { resultValue, type ToolResultBlock } from "../loop/results";
import type { StreamResult } from "../stream/readModelStream";
import { HelperBudget, isInsideRoots, referencesOf, runHelpers, type RunHelpersOptions } from "./helpers";

function reply(tools: ToolCall[], text = "found it", cost = 1_000): StreamResult {
  const blocks: ContentBlock[] = [
    { type: "text", text },
    ...tools.map((tool) => ({ type: "tool_use", id: tool.id, name: tool.name, input: tool.input })),
  ];
  return { blocks, tools, costMicroUsd: cost, servedModel: "m", stopReason: tools.length ? "tool_use" : "end_turn", inputTokens: 100, outputTokens: 50 };
}

const errorText = (error: unknown) => (error instanceof AssistantError ? `E:${error.code}` : `E:${String(error)}`);

function options(overrides: Partial<RunHelpersOptions> = {}): RunHelpersOptions & { reads: ToolCall[] } {
  const reads: ToolCall[] = [];
  return {
    reads,
    tasks: [{ title: "one", instructions: "look" }],
    roots: ["/home/u/Documents", "/home/u/Desktop"],
    signal: new AbortController().signal,
    budget: new HelperBudget(),
    answerIndex: 3,
    changed: () => {},
    reader: () => async (call) => {
      reads.push(call);
      return { items: [{ name: "a.pdf", path: "/home/u/Documents/a.pdf", kind: "file" }], limited: false };
    },
    stream: async () => reply([]),
    error: errorText,
    ...overrides,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("research helpers", () => {
  it("fails only the task whose roots lie outside the grants", async () => {
    const result = await runHelpers(
      options({
        tasks: [
          { title: "outside", instructions: "x", roots: ["/etc"] },
          { title: "inside", instructions: "y", roots: ["/home/u/Documents/Work"] },
        ],
      }),
    );
    expect(result.helpers.map((helper) => [helper.status, helper.error])).toEqual([
      ["error", "E:assistant_path_denied"],
      ["done", undefined],
    ]);
    expect(result.helpers[1]!.summary).toBe("found it");
  });

  it("refuses a request the nearly spent budget cannot hold, before sending it", async () => {
    const budget = new HelperBudget(100_000);
    budget.reserve(90_000)(90_000);
    const stream = vi.fn(async () => reply([]));
    const result = await runHelpers(options({ budget, stream }));
    expect(stream).not.toHaveBeenCalled();
    expect(result.helpers[0]).toMatchObject({ status: "error", error: "E:assistant_helper_cost" });
    expect(result).toMatchObject({ costMicroUsd: 90_000, costCapMicroUsd: 100_000 });
  });

  it("answers a rename with assistant_helper_read_only and reads on, collecting references", async () => {
    const seen: Message[][] = [];
    const replies = [
      reply([
        { id: "r", name: "rename_local", input: { items: [{ path: "/home/u/Documents/a.pdf", newName: "b.pdf" }] } },
        { id: "l", name: "list_local", input: { path: "/home/u/Documents", cursor: "" } },
      ]),
      reply([]),
    ];
    const settings = options({
      stream: async (messages) => {
        seen.push(structuredClone(messages));
        return replies.shift()!;
      },
    });
    const result = await runHelpers(settings);
    const answers = seen[1]!.at(-1)!.content as ToolResultBlock[];
    expect(resultValue(answers.find((block) => block.tool_use_id === "r")!)).toBe("E:assistant_helper_read_only");
    expect(settings.reads.map((call) => call.name)).toEqual(["list_local"]);
    expect(result.helpers[0]).toMatchObject({ status: "done", count: 1, references: [{ name: "a.pdf", kind: "file" }] });
    expect(result.costMicroUsd).toBe(2_000);
  });

  it("stops a helper still working after 90 seconds", async () => {
    vi.useFakeTimers();
    const stream = (_messages: Message[], signal: AbortSignal) =>
      new Promise<StreamResult>((_resolve, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
    const running = runHelpers(options({ stream }));
    await vi.advanceTimersByTimeAsync(90_000);
    const result = await running;
    expect(result.helpers[0]).toMatchObject({ status: "error", error: "E:assistant_helper_timeout" });
    expect(result.costMicroUsd).toBeGreaterThan(0);
  });

  it("refuses no task or more than four", async () => {
    const five = Array.from({ length: 5 }, (_, index) => ({ title: `t${index}`, instructions: "x" }));
    await expect(runHelpers(options({ tasks: five }))).rejects.toMatchObject({ code: "assistant_limit" });
    await expect(runHelpers(options({ tasks: [] }))).rejects.toMatchObject({ code: "assistant_limit" });
  });

  it("shows every helper as stopped when the main run stops", async () => {
    const controller = new AbortController();
    const stream = (_messages: Message[], signal: AbortSignal) =>
      new Promise<StreamResult>((_resolve, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
    const running = runHelpers(options({ signal: controller.signal, stream, tasks: [{ title: "a", instructions: "x" }, { title: "b", instructions: "y" }] }));
    controller.abort(new AssistantError("assistant_stopped"));
    const result = await running;
    expect(result.helpers.map((helper) => helper.status)).toEqual(["stopped", "stopped"]);
  });
});

describe("helper paths and findings", () => {
  it.each([
    ["/home/u/Documents", true],
    ["/home/u/documents/Report.pdf", true],
    ["/home/u/Documents/", true],
    ["/home/u/DocumentsOld", false],
    ["/home/u/Documents/../Secrets", false],
    ["home/u/Documents", false],
  ])("%s inside the roots: %s", (path, inside) => {
    expect(isInsideRoots(path, ["/home/u/Documents"])).toBe(inside);
  });

  it("unwraps search hits and needs a name with a path or id", () => {
    const found = referencesOf([
      { type: "folder", folder: { id: "f1", name: "Tax" }, path: "/Tax" },
      { type: "file", file: { id: "f2", name: "a.pdf" }, path: "/Tax/a.pdf" },
      { name: "nameless-path" },
    ]);
    expect(found).toEqual([
      { name: "Tax", path: "/Tax", id: "f1", kind: "folder" },
      { name: "a.pdf", path: "/Tax/a.pdf", id: "f2", kind: "file" },
    ]);
  });

  it("settles a reservation once", () => {
    const budget = new HelperBudget(10);
    const settle = budget.reserve(6);
    expect(() => budget.reserve(5)).toThrow(AssistantError);
    settle(2);
    settle(9);
    expect([budget.spent, budget.reserved]).toEqual([2, 0]);
  });
});
