import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { decodeFrame, nativeFetch, nativeStream, streamingFetch } from "./transport";
import { ApiError } from "./errors";
import { setBridge } from "../shell";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { deferred } from "./testing/deferred";
import { frame } from "./testing/frames";

withFakeShell();


const url = "https://api.test/me";
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function bytes(...values: number[]): ArrayBuffer {
  return new Uint8Array(values).buffer;
}

function headLength(length: number, rest: Uint8Array): ArrayBuffer {
  const out = new Uint8Array(4 + rest.byteLength);
  new DataView(out.buffer).setUint32(0, length, false);
  out.set(rest, 4);
  return out.buffer;
}

// A frame whose head is the given text, whatever it holds.
function rawHead(head: string): ArrayBuffer {
  const encoded = new TextEncoder().encode(head);
  return headLength(encoded.byteLength, encoded);
}

const text = (value: string) => new TextEncoder().encode(value);
const decode = (value: Uint8Array | undefined) => new TextDecoder().decode(value);


beforeEach(() => {
  shell().handle("api_cancel", () => null);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("nativeFetch inside the shell", () => {
  it("sends the whole request under a fresh id and reads status, headers and body from the frame", async () => {
    shell().handle("api_request", () => frame(201, { "retry-after": "5", "content-type": "application/json" }, '{"a":1}'));
    const response = await nativeFetch(
      url,
      { method: "POST", headers: { "Content-Type": "application/json", Authorization: "Bearer t" }, body: "{}" },
      { timeoutMs: 7000 },
    );
    expect(response.status).toBe(201);
    expect(response.headers.get("Retry-After")).toBe("5");
    expect(await response.json()).toEqual({ a: 1 });
    const [call] = shell().sent("api_request");
    expect(call!.id).toMatch(uuid);
    expect(call!.request).toEqual({
      url,
      method: "POST",
      headers: { "content-type": "application/json", authorization: "Bearer t" },
      body: "{}",
      timeoutMs: 7000,
    });
  });

  it("defaults to a GET without a body under 20 s, and gives every request its own id", async () => {
    shell().handle("api_request", () => frame(200));
    await nativeFetch(url);
    await nativeFetch(url);
    const [first, second] = shell().sent("api_request");
    expect(first!.request).toMatchObject({ method: "GET", headers: {}, body: null, timeoutMs: 20_000 });
    expect(first!.id).not.toBe(second!.id);
  });

  it("takes a limit of 0 as no limit given: the default 20 s applies", async () => {
    vi.useFakeTimers();
    shell().handle("api_request", () => new Promise(() => {}));
    const pending = nativeFetch(url, { method: "" }, { timeoutMs: 0 });
    const outcome = expect(pending).rejects.toEqual(new ApiError(0, "request_timeout"));
    await vi.advanceTimersByTimeAsync(0);
    expect(shell().sent("api_request")[0]!.request).toMatchObject({ method: "GET", timeoutMs: 20_000 });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(shell().sent("api_cancel")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
  });

  it.each<[string, string, unknown]>([
    ["a reply shorter than its length field", "network", bytes(0, 0, 1)],
    ["a head length past the end", "invalid_response", headLength(100, new Uint8Array(50))],
    ["a head that is not JSON", "network", rawHead("{{{")],
    ["a head without a status", "invalid_response", rawHead('{"headers":{}}')],
    ["a head whose status is text", "invalid_response", rawHead('{"status":"200","headers":{}}')],
    ["a header value that is not text", "invalid_response", rawHead('{"status":200,"headers":{"a":1}}')],
    ["a reply that is not bytes", "network", { status: 200 }],
  ])("%s fails with %s", async (_, code, reply) => {
    shell().handle("api_request", () => reply);
    await expect(nativeFetch(url)).rejects.toEqual(new ApiError(0, code));
  });

  it.each([204, 205, 304])("a %d reply has no body even when bytes follow the head", async (status) => {
    const response = decodeFrame(frame(status, {}, "trailing"));
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
  });

  it.each<[unknown, string]>([
    ["request_timeout", "request_timeout"],
    ["network", "network"],
    ["invalid_request", "network"],
    ["response_too_large", "network"],
    [new Error("bridge gone"), "network"],
  ])("a native rejection %o becomes %s", async (rejection, code) => {
    shell().handle("api_request", () => {
      throw rejection;
    });
    await expect(nativeFetch(url)).rejects.toEqual(new ApiError(0, code));
  });

  it("an abort rejects at once with the caller's reason, cancels natively and ignores the later reply", async () => {
    const reply = deferred<ArrayBuffer>();
    shell().handle("api_request", () => reply.promise);
    const controller = new AbortController();
    const pending = nativeFetch(url, {}, { signal: controller.signal });
    await Promise.resolve();
    const reason = new DOMException("left", "AbortError");
    controller.abort(reason);
    await expect(pending).rejects.toBe(reason);
    const id = shell().sent("api_request")[0]!.id;
    expect(shell().sent("api_cancel")).toEqual([{ id }]);
    reply.resolve(frame(200));
    await Promise.resolve();
  });

  it("an already aborted signal throws its reason without a request", async () => {
    await expect(nativeFetch(url, {}, { signal: AbortSignal.abort("gone") })).rejects.toBe("gone");
    expect(shell().calls).toEqual([]);
  });

  it("ends with request_timeout after its limit and cancels the native request", async () => {
    vi.useFakeTimers();
    shell().handle("api_request", () => new Promise(() => {}));
    const pending = nativeFetch(url, {}, { timeoutMs: 3000 });
    const outcome = expect(pending).rejects.toEqual(new ApiError(0, "request_timeout"));
    await vi.advanceTimersByTimeAsync(3000);
    await outcome;
    expect(shell().sent("api_cancel")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("nativeFetch outside the shell", () => {
  beforeEach(() => setBridge(null));

  it("uses the page's fetch with its own signal and returns the whole body", async () => {
    const fetchMock = vi.fn(async () => new Response("hello", { status: 503, headers: { "Retry-After": "9" } }));
    vi.stubGlobal("fetch", fetchMock);
    const response = await nativeFetch(url, { method: "GET", cache: "no-store" });
    expect(response.status).toBe(503);
    expect(response.headers.get("retry-after")).toBe("9");
    expect(await response.text()).toBe("hello");
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(init.cache).toBe("no-store");
    expect(init.signal).toBeInstanceOf(AbortSignal);
    expect(shell().calls).toEqual([]);
  });

  it("a failed fetch is a network failure", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(nativeFetch(url)).rejects.toEqual(new ApiError(0, "network"));
  });
});

// Runs `api_stream` by hand: the test sends the channel messages.
function scriptedStream() {
  const done = deferred<null>();
  let events: string | undefined;
  shell().handle("api_stream", (args: { events: string }) => {
    events = args.events;
    return done.promise;
  });
  return {
    send(message: unknown) {
      shell().channel(events).send(message);
    },
    finish: () => done.resolve(null),
    fail: (code: string) => done.reject(code),
    args: () => shell().sent("api_stream")[0]!,
    channelOpen: () => shell().channel(events).open,
    lose: () => shell().channel(events).lose(),
  };
}

// A stream whose headers message (status 200 unless told) has arrived.
async function streamWithHeaders(signal?: AbortSignal, status = 200) {
  const stream = scriptedStream();
  const pending = nativeStream(url, {}, {}, signal);
  await Promise.resolve();
  stream.send({ type: "headers", status, headers: {} });
  return { stream, response: await pending };
}

async function readAll(response: Response): Promise<string> {
  return response.text();
}

describe("nativeStream", () => {
  it("resolves at the headers message and streams the chunks until the end message", async () => {
    const stream = scriptedStream();
    const pending = nativeStream(url, { method: "POST", headers: { Accept: "text/event-stream" }, body: "{}" });
    await Promise.resolve();
    expect(stream.args()).toMatchObject({
      request: { url, method: "POST", headers: { accept: "text/event-stream" }, body: "{}", timeoutMs: 600_000 },
      idleTimeoutMs: 90_000,
    });
    expect(stream.args().events).toMatch(/^__CHANNEL__:\d+$/);
    stream.send({ type: "headers", status: 429, headers: { "retry-after": "3" } });
    const response = await pending;
    expect(response.status).toBe(429);
    expect(response.headers.get("retry-after")).toBe("3");
    stream.send(text("data: a\n").buffer);
    stream.send(text("data: b\n").buffer);
    stream.send({ type: "end" });
    stream.finish();
    expect(await readAll(response)).toBe("data: a\ndata: b\n");
  });

  it("an end without a headers message is invalid_response", async () => {
    const stream = scriptedStream();
    const pending = nativeStream(url);
    await Promise.resolve();
    stream.send({ type: "end" });
    await expect(pending).rejects.toEqual(new ApiError(0, "invalid_response"));
  });

  it("a rejection after the headers errors the body; request_timeout keeps its code", async () => {
    const stream = scriptedStream();
    const pending = nativeStream(url);
    await Promise.resolve();
    stream.send({ type: "headers", status: 200, headers: {} });
    const response = await pending;
    stream.send(text("partial").buffer);
    stream.fail("request_timeout");
    await expect(readAll(response)).rejects.toEqual(new ApiError(0, "request_timeout"));
  });

  it("a rejection before the headers rejects with network for other codes", async () => {
    const stream = scriptedStream();
    const pending = nativeStream(url);
    await Promise.resolve();
    stream.fail("invalid_request");
    await expect(pending).rejects.toEqual(new ApiError(0, "network"));
  });

  it("an abort cancels natively, errors the body and ignores later messages", async () => {
    const stream = scriptedStream();
    const controller = new AbortController();
    const pending = nativeStream(url, {}, {}, controller.signal);
    await Promise.resolve();
    stream.send({ type: "headers", status: 200, headers: {} });
    const response = await pending;
    controller.abort("stop");
    stream.send(text("late").buffer);
    await expect(readAll(response)).rejects.toBe("stop");
    expect(shell().sent("api_cancel")).toEqual([{ id: stream.args().id }]);
  });

  it("the reader cancelling the body cancels natively", async () => {
    const stream = scriptedStream();
    const pending = nativeStream(url);
    await Promise.resolve();
    stream.send({ type: "headers", status: 200, headers: {} });
    await (await pending).body!.cancel();
    expect(shell().sent("api_cancel")).toHaveLength(1);
  });

  it.each<[string, (stream: ReturnType<typeof scriptedStream>, response: Response, abort: () => void) => unknown]>([
    ["ends", (stream) => (stream.send({ type: "end" }), stream.finish())],
    ["fails", (stream) => stream.fail("network")],
    ["is cancelled by its reader", (_, response) => response.body!.cancel()],
    ["is aborted by the caller", (_, __, abort) => abort()],
  ])("releases its channel when the stream %s", async (_, end) => {
    const controller = new AbortController();
    const { stream, response } = await streamWithHeaders(controller.signal);
    expect(stream.channelOpen()).toBe(true);
    await end(stream, response, () => controller.abort("stop"));
    await response.text().catch(() => {});
    expect(stream.channelOpen()).toBe(false);
  });

  it("a raw chunk the shell could not fetch fails the stream and cancels it natively", async () => {
    const { stream, response } = await streamWithHeaders();
    stream.send(text("data: a\n").buffer);
    stream.lose();
    stream.send(text("data: c\n").buffer);
    stream.send({ type: "end" });
    await expect(readAll(response)).rejects.toEqual(new ApiError(0, "network"));
    expect(shell().sent("api_cancel")).toEqual([{ id: stream.args().id }]);
    expect(stream.channelOpen()).toBe(false);
  });

  it("a 204 headers message gives a response without a body", async () => {
    const { response } = await streamWithHeaders(undefined, 204);
    expect(response.body).toBeNull();
  });
});

describe("streamingFetch", () => {
  beforeEach(() => vi.useFakeTimers());

  async function started(stream: ReturnType<typeof scriptedStream>, signal?: AbortSignal) {
    const pending = streamingFetch(url, { method: "POST" }, signal ? { signal } : {});
    await vi.advanceTimersByTimeAsync(0);
    stream.send({ type: "headers", status: 200, headers: {} });
    const response = await pending;
    return response.body!.getReader();
  }

  it("a pause of 91 s between chunks fails with request_timeout and cancels natively", async () => {
    const stream = scriptedStream();
    const reader = await started(stream);
    stream.send(text("one").buffer);
    expect(decode((await reader.read()).value)).toBe("one");
    const next = reader.read();
    const outcome = expect(next).rejects.toEqual(new ApiError(0, "request_timeout"));
    await vi.advanceTimersByTimeAsync(91_000);
    await outcome;
    expect(shell().sent("api_cancel")).toHaveLength(1);
  });

  it("a chunk every 60 s keeps the stream alive until the overall limit of 600 s", async () => {
    const stream = scriptedStream();
    const reader = await started(stream);
    let elapsed = 0;
    for (; elapsed < 540_000; elapsed += 60_000) {
      const next = reader.read();
      await vi.advanceTimersByTimeAsync(60_000);
      stream.send(text("tick").buffer);
      expect((await next).done).toBe(false);
    }
    const last = reader.read();
    const outcome = expect(last).rejects.toEqual(new ApiError(0, "request_timeout"));
    await vi.advanceTimersByTimeAsync(60_000);
    await outcome;
  });

  it("takes limits of 0 as none given: 600 s overall and 90 s idle", async () => {
    const stream = scriptedStream();
    const pending = streamingFetch(url, { method: "POST" }, { timeoutMs: 0, idleTimeoutMs: 0 });
    await vi.advanceTimersByTimeAsync(89_999);
    expect(stream.args()).toMatchObject({ request: { timeoutMs: 600_000 }, idleTimeoutMs: 90_000 });
    stream.send({ type: "headers", status: 200, headers: {} });
    expect((await pending).status).toBe(200);
  });

  it("no headers within the idle limit fails with request_timeout", async () => {
    scriptedStream();
    const pending = streamingFetch(url, { method: "POST" });
    const outcome = expect(pending).rejects.toEqual(new ApiError(0, "request_timeout"));
    await vi.advanceTimersByTimeAsync(90_000);
    await outcome;
    expect(shell().sent("api_cancel")).toHaveLength(1);
  });

  it("the caller's abort during a read errors the body with the caller's reason", async () => {
    const stream = scriptedStream();
    const controller = new AbortController();
    const reader = await started(stream, controller.signal);
    const next = reader.read();
    controller.abort("user stopped");
    await expect(next).rejects.toBe("user stopped");
  });

  it("ends normally, leaving no timer behind", async () => {
    const stream = scriptedStream();
    const reader = await started(stream);
    stream.send(text("x").buffer);
    stream.send({ type: "end" });
    stream.finish();
    expect(decode((await reader.read()).value)).toBe("x");
    expect((await reader.read()).done).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("outside the shell streams the page's fetch and maps its failure to network", async () => {
    setBridge(null);
    vi.stubGlobal("fetch", async () => new Response("body"));
    const response = await streamingFetch(url, { method: "POST" });
    expect(await response.text()).toBe("body");
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("offline");
    });
    await expect(streamingFetch(url, { method: "POST" })).rejects.toEqual(new ApiError(0, "network"));
  });
});
