import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ContentBlock, Message } from "../contract/messages";
import type { ToolCall } from "../contract/tools";
import { AssistantError, AssistantPartialAction } from "../errors";
import type { StreamResult } from "../stream/readModelStream";
import type { Decision, PreparedItem } from "./plan";
import { resultValue, type ToolResultBlock } from "./results";
import { ToolLoop, type ExecutionResult, type ToolLoopCallbacks, type ToolLoopDependencies } from "./toolLoop";


function reply(tools: ToolCall[], text = "ok"): StreamResult {
  const blocks: ContentBlock[] = [
    { type: "text", text },
    ...tools.map((tool) => ({ type: "tool_use", id: tool.id, name: tool.name, input: tool.input })),
  ];
  return { blocks, tools, costMicroUsd: 10, servedModel: "m", stopReason: tools.length ? "tool_use" : "end_turn" };
}

const item = (call: ToolCall, extra: Partial<PreparedItem> = {}): PreparedItem => ({
  action: call,
  label: String(call.input.path ?? call.input.sourcePath ?? call.id),
  destination: "",
  size: 10,
  verified: false,
  snapshot: null,
  ...extra,
});

interface Fake {
  deps: ToolLoopDependencies;
  callbacks: ToolLoopCallbacks & { settled: Promise<unknown>[]; completedItems: PreparedItem[][] };
  replies: StreamResult[];
}

function fake(replies: StreamResult[], overrides: Partial<ToolLoopDependencies> = {}): Fake {
  let ids = 0;
  const settled: Promise<unknown>[] = [];
  const completedItems: PreparedItem[][] = [];
  const deps: ToolLoopDependencies = {
    stream: async () => replies.shift() ?? reply([]),
    read: async (call) => ({ read: call.name }),
    prepare: async (call) => item(call),
    approve: async (items) => ({ selected: items.map((one) => one.action.id), trashOriginals: false, secondConfirmed: [] }),
    execute: async (one) => ({ value: { done: one.action.id } }),
    question: async () => "tak",
    requestAccess: async () => ({ granted: true, roots: [] }),
    selectToolGroup: () => undefined,
    spawn: async () => ({ findings: [] }),
    error: (error) => (error instanceof AssistantError ? `E:${error.code}` : `E:${String(error)}`),
    truncated: () => "TRUNCATED",
    skipped: () => "SKIPPED",
    cancelled: () => "CANCELLED",
    newId: () => `op-${++ids}`,
    ...overrides,
  };
  const callbacks = {
    changed: () => undefined,
    text: () => undefined,
    usage: () => undefined,
    settling: (_item: PreparedItem, running: Promise<unknown>) => void settled.push(running),
    completed: (items: PreparedItem[]) => void completedItems.push(items),
    settled,
    completedItems,
  };
  return { deps, callbacks, replies };
}

const start = (): Message[] => [{ role: "user", content: "Posprzątaj Biurko" }];

function resultsOf(messages: Message[], index: number): Map<string, { value: unknown; error: boolean }> {
  const blocks = messages[index]!.content as unknown as ToolResultBlock[];
  return new Map(blocks.map((block) => [block.tool_use_id, { value: resultValue(block), error: block.is_error === true }]));
}

describe("ToolLoop", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("answers reads, then ends on a reply without tools", async () => {
    const list = { id: "a", name: "list_local", input: { path: "~/Desktop" } };
    const { deps, callbacks } = fake([reply([list]), reply([], "Na Biurku są 3 pliki.")]);
    const messages = start();
    await new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    expect(messages.map((message) => message.role)).toEqual(["user", "assistant", "user", "assistant"]);
    expect(resultsOf(messages, 2).get("a")).toEqual({ value: { read: "list_local" }, error: false });
  });

  it("answers invalid calls, the rename limit and read-only helpers with errors", async () => {
    const renames = (id: string) => ({
      id,
      name: "rename_local",
      input: { items: Array.from({ length: 300 }, (_, n) => ({ path: `/home/ala/${id}${n}`, newName: `x${n}` })) },
    });
    const calls = [renames("r1"), renames("r2"), { id: "bad", name: "list_local", input: { path: "/a", cursor: "123456" } }];
    const { deps, callbacks } = fake([reply(calls)]);
    const messages = start();
    await new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    const results = resultsOf(messages, 2);
    expect(results.get("r1")).toEqual({ value: { done: "r1" }, error: false });
    expect(results.get("r2")).toEqual({ value: "E:assistant_limit", error: true });
    expect(results.get("bad")).toEqual({ value: "E:assistant_invalid_tool", error: true });

    const helper = fake([reply([{ id: "t", name: "trash_local", input: { path: "/a" } }])], {
      policy: { readOnly: true, maxRounds: 12 },
    });
    const helperMessages = start();
    await new ToolLoop(helper.deps).run(helperMessages, new AbortController().signal, helper.callbacks);
    expect(resultsOf(helperMessages, 2).get("t")?.value).toBe("E:assistant_helper_read_only");
  });

  it.each([
    [false, "SKIPPED"],
    [true, { done: "t" }],
  ])("runs a same-card trash of an uploaded file only with trashOriginals (%s)", async (trashOriginals, expected) => {
    const upload = { id: "u", name: "upload", input: { sourcePath: "/home/ala/a.pdf", folderId: "" } };
    const trash = { id: "t", name: "trash_local", input: { path: "/home/ala/a.pdf" } };
    const { deps, callbacks } = fake([reply([upload, trash])], {
      approve: async (items) => {
        expect(items[1]!.awaitingUpload).toBe(true);
        return { selected: ["u", "t"], trashOriginals, secondConfirmed: ["t"] };
      },
    });
    const messages = start();
    await new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    expect(resultsOf(messages, 2).get("t")?.value).toEqual(expected);
  });

  it("fails the turn at the round limit, answering the last calls as truncated", async () => {
    const messages = start();
    for (let round = 0; round < 19; round++) {
      messages.push({ role: "assistant", content: [{ type: "tool_use", id: `p${round}`, name: "get_inbox", input: {} }] } as Message);
      messages.push({ role: "user", content: [{ type: "tool_result", tool_use_id: `p${round}`, content: "{}" }] } as Message);
    }
    const { deps, callbacks } = fake([reply([{ id: "last", name: "get_inbox", input: {} }])]);
    await expect(new ToolLoop(deps).run(messages, new AbortController().signal, callbacks)).rejects.toMatchObject({
      code: "assistant_limit",
    });
    expect(resultsOf(messages, messages.length - 1).get("last")).toEqual({ value: "TRUNCATED", error: true });
    await expect(new ToolLoop(fake([]).deps).run(messages, new AbortController().signal, callbacks)).rejects.toMatchObject({
      code: "assistant_limit",
    });
  });

  it("fails the round on a decision selecting an unknown id", async () => {
    const call = { id: "m", name: "move_local", input: { sourcePath: "/a", destinationPath: "/b" } };
    const { deps, callbacks } = fake([reply([call])], {
      approve: async (): Promise<Decision> => ({ selected: ["m", "ghost"], trashOriginals: false, secondConfirmed: [] }),
    });
    const messages = start();
    const execute = vi.spyOn(deps, "execute");
    await expect(new ToolLoop(deps).run(messages, new AbortController().signal, callbacks)).rejects.toMatchObject({
      code: "assistant_invalid_decision",
    });
    expect(resultsOf(messages, 2).get("m")).toEqual({ value: "E:assistant_invalid_decision", error: true });
    expect(execute).not.toHaveBeenCalled();
  });

  it.each([
    ["within the grace period", 1_000, { completed: { moved: true }, error: "E:assistant_tool_timeout" }, 0],
    ["after the grace period", 3_000, "E:assistant_tool_timeout", 1],
  ])("ends a silent execution %s and closes the turn", async (_name, lateMs, expected, settling) => {
    const call = { id: "m", name: "move_local", input: { sourcePath: "/a", destinationPath: "/b" } };
    const cancelTimedOut = vi.fn();
    const { deps, callbacks } = fake([reply([call])], {
      cancelTimedOut,
      execute: (_item, _decision, _context, signal) =>
        new Promise<ExecutionResult>((resolve) => {
          // The native side finishes a while after it was asked to stop.
          signal.addEventListener("abort", () => setTimeout(() => resolve({ value: { moved: true } }), lateMs));
        }),
    });
    const messages = start();
    const running = new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    await vi.advanceTimersByTimeAsync(60_000 + 5_000);
    await running;
    expect(cancelTimedOut).toHaveBeenCalledOnce();
    expect(resultsOf(messages, 2).get("m")).toEqual({ value: expected, error: true });
    expect(messages.at(-1)).toEqual({ role: "assistant", content: [{ type: "text", text: "E:assistant_tool_timeout" }] });
    expect(callbacks.settled).toHaveLength(settling);
    if (settling) await expect(callbacks.settled[0]).resolves.toEqual({ value: { moved: true } });
  });

  it("keeps an execution alive while its transfer reports progress", async () => {
    const call = { id: "u", name: "upload", input: { sourcePath: "/a", folderId: "" } };
    let token = 0;
    const { deps, callbacks } = fake([reply([call])], {
      transferProgress: () => ({ token: String(token), active: false }),
      execute: () =>
        new Promise<ExecutionResult>((resolve) => {
          const timer = setInterval(() => (token += 1), 30_000);
          setTimeout(() => {
            clearInterval(timer);
            resolve({ value: { uploadedCount: 1, uploadedBytes: 10 } });
          }, 200_000);
        }),
    });
    const messages = start();
    const running = new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    await vi.advanceTimersByTimeAsync(200_000);
    await running;
    expect(resultsOf(messages, 2).get("u")?.error).toBe(false);
  });

  it("runs consecutive uploads at most 6 at a time", async () => {
    const calls = Array.from({ length: 9 }, (_, n) => ({
      id: `u${n}`,
      name: "upload",
      input: { sourcePath: `/home/ala/${n}.pdf`, folderId: "" },
    }));
    let active = 0;
    let peak = 0;
    const { deps, callbacks } = fake([reply(calls)], {
      execute: async (one) => {
        active += 1;
        peak = Math.max(peak, active);
        await new Promise((resolve) => setTimeout(resolve, 1_000));
        active -= 1;
        return { value: { uploadedCount: 1, uploadedBytes: 10, id: one.action.id } };
      },
    });
    const messages = start();
    const running = new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    await vi.advanceTimersByTimeAsync(5_000);
    await running;
    expect(peak).toBe(6);
    expect([...resultsOf(messages, 2).values()].every((result) => !result.error)).toBe(true);
  });

  it("turns a partial action into its completed part and the cause", async () => {
    const call = { id: "m", name: "move_local", input: { sourcePath: "/a", destinationPath: "/b" } };
    const { deps, callbacks } = fake([reply([call])], {
      execute: async () => {
        throw new AssistantPartialAction({ moved: 1 }, new AssistantError("disk_full"));
      },
    });
    const messages = start();
    await new ToolLoop(deps).run(messages, new AbortController().signal, callbacks);
    expect(resultsOf(messages, 2).get("m")).toEqual({ value: { completed: { moved: 1 }, error: "E:disk_full" }, error: true });
  });

  it("cancels unstarted items after an abort and reports them as remaining", async () => {
    const controller = new AbortController();
    const calls = [
      { id: "m", name: "move_local", input: { sourcePath: "/a", destinationPath: "/b" } },
      { id: "n", name: "move_local", input: { sourcePath: "/c", destinationPath: "/b" } },
    ];
    const remaining: ToolCall[][] = [];
    const { deps, callbacks } = fake([reply(calls)], {
      execute: async (one) => {
        controller.abort(new DOMException("stopped", "AbortError"));
        return { value: { done: one.action.id } };
      },
    });
    const messages = start();
    const run = new ToolLoop(deps).run(messages, controller.signal, {
      ...callbacks,
      completed: (_items, _results, _journal, rest) => void remaining.push(rest),
    });
    await expect(run).rejects.toThrow("stopped");
    const results = resultsOf(messages, 2);
    expect(results.get("n")).toEqual({ value: "CANCELLED", error: false });
    expect(remaining).toEqual([[calls[1]]]);
  });

  it("reports batch progress that never goes back, from the plan counts of the approved items", async () => {
    const calls = [
      { id: "u", name: "upload", input: { sourcePath: "/home/ala/a.pdf", folderId: "" } },
      { id: "d", name: "download", input: { fileId: "f", destinationPath: "/home/ala" } },
      { id: "m", name: "move_local", input: { sourcePath: "/home/ala/x", destinationPath: "/home/ala/y" } },
    ];
    let snapshot = { token: "0", active: true, filesDone: 0, bytesDone: 0 };
    const { deps, callbacks } = fake([reply(calls)], {
      prepare: async (call) => item(call, { size: call.id === "u" ? 100 : 50 }),
      approve: async () => ({ selected: ["u", "d"], trashOriginals: false, secondConfirmed: [] }),
      transferProgress: () => snapshot,
      execute: async (one, _decision, context) => {
        if (one.action.id === "u") {
          snapshot = { token: "1", active: true, filesDone: 0, bytesDone: 60 };
          context.progressed();
          return { value: { uploadedCount: 1, uploadedBytes: 100 } };
        }
        return { value: { downloaded: "a.pdf" } };
      },
    });
    const reports: [number, number, unknown][] = [];
    const messages = start();
    await new ToolLoop(deps).run(messages, new AbortController().signal, {
      ...callbacks,
      progress: (done, total, detail) => void reports.push([done, total, detail]),
    });
    expect(reports[0]).toEqual([0, 2, { filesTotal: 2, bytesTotal: 150, filesDone: 0, bytesDone: 0 }]);
    expect(reports.at(-1)).toEqual([2, 2, { filesTotal: 2, bytesTotal: 150, filesDone: 2, bytesDone: 150 }]);
    const bytes = reports.map(([, , detail]) => (detail as { bytesDone: number }).bytesDone);
    expect(bytes).toEqual([...bytes].sort((a, b) => a - b));
    expect(bytes).toContain(60);
  });
});
