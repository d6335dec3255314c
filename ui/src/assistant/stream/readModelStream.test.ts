import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { aiMessagesRequestSchema } from "../contract/messages";
import { parseToolCall } from "../contract/toolInputs";
import { AssistantError } from "../errors";
import { readModelStream, retryAtFrom, type StreamResult } from "./readModelStream";
import { chunkedBody, eventText, scenario, scenarioResponse, scenarios, streamHeaders } from "./testing/scenarios";

const now = Date.UTC(2026, 11, 17, 12, 0, 0);
const splits = [1, 2, 3, 5, 64, 1 << 20];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(now);
});
afterEach(() => vi.useRealTimers());

async function outcome(response: Response, budget?: { tokens: number; inputUpper: number }) {
  try {
    return { result: await readModelStream(response, null, () => undefined, budget) };
  } catch (error) {
    return { error: error as AssistantError };
  }
}

describe("readModelStream over the scripted replies", () => {
  const cases = scenarios.flatMap((one) =>
    ["\n", "\r\n"].flatMap((lineEnd) => splits.map((split) => [one.name, lineEnd === "\n" ? "LF" : "CRLF", split] as const)),
  );

  it.each(cases)("%s with %s in chunks of %i bytes", async (name, ending, split) => {
    const one = scenario(name);
    const got = await outcome(scenarioResponse(one, split, ending === "LF" ? "\n" : "\r\n"));
    const expected = one.expect!;
    if (expected.error !== undefined) {
      expect(got.error).toBeInstanceOf(AssistantError);
      expect(got.error!.code).toBe(expected.error);
      expect(got.error!.status).toBe(expected.status ?? 0);
      expect(got.error!.retryAt).toBe(expected.retryAfterMs === undefined ? 0 : now + expected.retryAfterMs);
    } else {
      expect(got.error).toBeUndefined();
      expect(got.result).toMatchObject(expected.result!);
    }
  });
});

describe("readModelStream", () => {
  const events = scenario("text").events!;

  it("reports the text so far and the tool count as the reply grows", async () => {
    const texts: string[] = [];
    const counts: number[] = [];
    const reply = scenarioResponse(scenario("tool_use"), 7);
    await readModelStream(reply, null, (text) => texts.push(text), undefined, (count) => counts.push(count));
    expect(texts.at(-1)).toBe("Sprawdzam Biurko.");
    expect(counts).toEqual([0, 1]);
  });

  it("refuses more than 2 MiB in all", async () => {
    const padding = { event: "ping", data: { pad: "x".repeat(1_000_000) } };
    const bytes = new TextEncoder().encode(eventText([events[0]!, padding, padding, padding]));
    const got = await outcome(new Response(chunkedBody(bytes, 1024), { headers: streamHeaders as [string, string][] }));
    expect(got.error?.code).toBe("assistant_limit");
  });

  it("stops a research helper over its token budget", async () => {
    // 12 input tokens reported, 7 output tokens later.
    expect((await outcome(scenarioResponse(scenario("text")), { tokens: 19, inputUpper: 1_000 })).result).toBeDefined();
    const over = await outcome(scenarioResponse(scenario("text")), { tokens: 18, inputUpper: 1_000 });
    expect(over.error?.code).toBe("assistant_helper_tokens");
    const noInput = [{ event: "message_start", data: { type: "message_start", message: {} } }, ...events.slice(1)];
    const bytes = new TextEncoder().encode(eventText(noInput));
    const response = new Response(chunkedBody(bytes, 9), { headers: streamHeaders as [string, string][] });
    expect((await outcome(response, { tokens: 1_005, inputUpper: 1_000 })).error?.code).toBe("assistant_helper_tokens");
  });

  it("refuses repeated tool ids and tool calls that do not end the reply with tool_use", async () => {
    const tool = scenario("tool_use").events!;
    const call = (index: number) => [
      { event: "content_block_start", data: { index, content_block: { type: "tool_use", id: "toolu_1", name: "get_inbox", input: {} } } },
      { event: "content_block_stop", data: { index } },
    ];
    const twice = [tool[0]!, ...call(0), ...call(1), ...tool.slice(-3)];
    const endTurn = tool.map((event) =>
      event.event === "message_delta" ? { event: event.event, data: { delta: { stop_reason: "end_turn" } } } : event,
    );
    for (const list of [twice, endTurn]) {
      const bytes = new TextEncoder().encode(eventText(list));
      const got = await outcome(new Response(chunkedBody(bytes, 11), { headers: streamHeaders as [string, string][] }));
      expect(got.error?.code).toBe("invalid_response");
    }
  });

  describe("keeps hostile or broken blocks out of the conversation", () => {
    const tool = scenario("tool_use").events!;
    const start = (index: number, block: object) => ({ event: "content_block_start", data: { index, content_block: block } });
    const json = (index: number, partial: string) => ({
      event: "content_block_delta",
      data: { index, delta: { type: "input_json_delta", partial_json: partial } },
    });
    const stop = (index: number) => ({ event: "content_block_stop", data: { index } });
    const call = (input: unknown, ...deltas: string[]) => [
      start(0, { type: "tool_use", id: "toolu_x", name: "get_inbox", input }),
      ...deltas.map((delta) => json(0, delta)),
      stop(0),
    ];
    const reply = (blocks: { event: string; data: unknown }[]) => {
      const bytes = new TextEncoder().encode(eventText([tool[0]!, ...blocks, ...tool.slice(-3)]));
      return new Response(chunkedBody(bytes, 13), { headers: streamHeaders as [string, string][] });
    };
    // The request the next round sends: the reply and its tool results after the user's text.
    const nextRequest = (result: StreamResult) => ({
      quality: "standard",
      messages: [
        { role: "user", content: "Hej" },
        { role: "assistant", content: result.blocks },
        { role: "user", content: result.tools.map((one) => ({ type: "tool_result", tool_use_id: one.id, content: "x", is_error: true })) },
      ],
    });

    it.each([
      ["cache_control nested in streamed input", call({}, '{"a":{"cache_control":', '{"type":"ephemeral"}}}')],
      ["cache_control in the starting input", call({ cache_control: { type: "ephemeral" } })],
      ["unparseable input", call({}, '{"cut')],
      ["input that is not an object", call({}, "[1,2]")],
    ])("a call with %s is stored with {} and refused", async (_name, blocks) => {
      const { result, error } = await outcome(reply(blocks));
      expect(error).toBeUndefined();
      expect(result!.blocks[0]).toEqual({ type: "tool_use", id: "toolu_x", name: "get_inbox", input: {} });
      expect(parseToolCall(result!.tools[0]!)).toBeNull();
      expect(aiMessagesRequestSchema.safeParse(nextRequest(result!)).success).toBe(true);
    });

    it("strips cache_control from the model's other blocks and gives a text block its text", async () => {
      const blocks = [
        start(0, { type: "text", text: "a", cache_control: { type: "ephemeral" } }),
        stop(0),
        start(1, { type: "thinking", thinking: "t", extra: [{ cache_control: {} }] }),
        stop(1),
        start(2, { type: "text" }),
        stop(2),
        ...call({}, "{}").map((event) => ({ ...event, data: { ...(event.data as object), index: 3 } })),
      ];
      const { result } = await outcome(reply(blocks));
      expect(result!.blocks.slice(0, 3)).toEqual([
        { type: "text", text: "a" },
        { type: "thinking", thinking: "t", extra: [{}] },
        { type: "text", text: "" },
      ]);
      expect(result!.tools[0]!.input).toEqual({});
      expect(aiMessagesRequestSchema.safeParse(nextRequest(result!)).success).toBe(true);
    });

    it.each([5, null, { nested: "x" }])("refuses a text block whose text is %j", async (text) => {
      const { error } = await outcome(reply([start(0, { type: "text", text }), stop(0)]));
      expect(error?.code).toBe("invalid_response");
    });
  });

  it("cancels the read when the signal aborts", async () => {
    const controller = new AbortController();
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start(stream) {
        stream.enqueue(new TextEncoder().encode(eventText(events.slice(0, 2))));
      },
      cancel() {
        cancelled = true;
      },
    });
    const reading = readModelStream(new Response(body, { headers: streamHeaders as [string, string][] }), controller.signal, () => {
      controller.abort(new DOMException("stopped", "AbortError"));
    });
    await expect(reading).rejects.toThrow("stopped");
    expect(cancelled).toBe(true);
  });

  it("reads a last event without its blank line", async () => {
    const text = eventText(events).replace(/\n\n$/, "\n");
    const result: StreamResult = await readModelStream(
      new Response(text, { headers: streamHeaders as [string, string][] }),
      null,
      () => undefined,
    );
    expect(result.costMicroUsd).toBe(1250);
  });
});

describe("readModelStream text deltas in every form", () => {
  // Compact deltas are read by position, every other form is parsed: both
  // must give the same blocks, and refuse the same faults.
  const events = scenario("text").events!;
  const withDelta = (lines: string) => {
    const head = eventText(events.slice(0, 2));
    const tail = eventText(events.slice(5));
    return `${head}${lines}\n\n${tail}`;
  };
  const compact = (index: string, text: string) =>
    `event: content_block_delta\ndata: {"type":"content_block_delta","index":${index},"delta":{"type":"text_delta","text":"${text}"}}`;

  it.each([
    ["compact", compact("0", "Zażółć 🙂"), "Zażółć 🙂"],
    ["escapes", compact("0", 'a\\"b\\\\c\\nd\\u00e9'), 'a"b\\c\nd\u00e9'],
    ["white space", 'event: content_block_delta\ndata: { "type": "content_block_delta", "index": 0, "delta": { "type": "text_delta", "text": "x" } }', "x"],
    ["keys in another order", 'event: content_block_delta\ndata: {"index":0,"type":"content_block_delta","delta":{"text":"x","type":"text_delta"}}', "x"],
    ["two spaces after data:", compact("0", "x").replace("data: ", "data:  "), "x"],
    ["an id line", `${compact("0", "x")}\nid: 7`, "x"],
    ["a CR in place of a newline is no line end", compact("0", "x").replace("\n", "\r"), ""],
  ])("%s", async (_name, lines, text) => {
    for (const split of [1, 3, 1 << 20]) {
      const bytes = new TextEncoder().encode(withDelta(lines));
      const got = await outcome(new Response(chunkedBody(bytes, split), { headers: streamHeaders as [string, string][] }));
      expect(got.error).toBeUndefined();
      expect(got.result!.blocks).toEqual([{ type: "text", text }]);
    }
  });

  it.each([
    ["an index with a leading zero", compact("00", "x")],
    ["another block's index", compact("1", "x")],
    ["a raw tab in the text", compact("0", "a\tb")],
    ["an unknown escape", compact("0", "a\\q")],
  ])("refuses %s", async (_name, lines) => {
    for (const split of [1, 1 << 20]) {
      const bytes = new TextEncoder().encode(withDelta(lines));
      const got = await outcome(new Response(chunkedBody(bytes, split), { headers: streamHeaders as [string, string][] }));
      expect(got.error?.code).toBe("invalid_response");
    }
  });
});

describe("retryAtFrom", () => {
  it.each([
    [null, 30_000],
    ["120", 120_000],
    ["-5", 0],
    ["soon", 30_000],
    [new Date(now + 2 * 86_400_000).toUTCString(), 86_400_000],
    [new Date(now - 60_000).toUTCString(), 0],
    [new Date(now + 90_000).toUTCString(), 90_000],
  ])("%s waits %i ms", (header, wait) => {
    expect(retryAtFrom(header, now)).toBe(now + wait);
  });
});
