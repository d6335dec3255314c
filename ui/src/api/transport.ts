// The page's HTTP transport: fetch-shaped requests to the service carried by the
// native transport (`api_request` with its framed reply, `api_stream` with
// its channel messages), or by the page's own fetch when it runs outside the
// desktop shell. Every transport failure reaches callers as an ApiError with
// status 0; a caller's own abort reaches it as the caller's abort reason.
// Touches: bridge (invoke, Channel), the page's fetch, timers.
import { Channel, invoke, isInShell } from "../shell";
import { ApiError } from "./errors";

export { isInShell };

// A limit of 0 counts as not given: the default applies (a zero limit would
// end every request at once).
export interface BridgeOptions {
  signal?: AbortSignal | null;
  timeoutMs?: number;
  idleTimeoutMs?: number;
}

// A fetch request whose body, when there is one, is text (the page sends JSON).
export type BridgeInit = Omit<RequestInit, "body" | "signal"> & { body?: string | null };

export const requestTimeoutMs = 20_000;
export const streamTimeoutMs = 600_000;
export const streamIdleTimeoutMs = 90_000;

const noop = () => {};

// Buffers made by the shell's bridge may come from another realm, so the
// object tag is tested rather than the constructor.
export function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function asBytes(value: unknown): Uint8Array | null {
  if (isArrayBuffer(value)) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

interface ResponseHead {
  status: number;
  headers: Record<string, string>;
}

// A head must carry a numeric status and headers whose values are all text.
function isResponseHead(value: unknown): value is ResponseHead {
  return (
    isRecord(value) &&
    typeof value.status === "number" &&
    isRecord(value.headers) &&
    Object.values(value.headers).every((header) => typeof header === "string")
  );
}

const nullBodyStatuses = new Set([204, 205, 304]);

// A response of the given head. A status no response can carry is as
// unreadable as a missing one.
function makeResponse(head: ResponseHead | Response, body: BodyInit | null): Response {
  const { status } = head;
  if (!Number.isInteger(status) || status < 200 || status > 599) throw new ApiError(0, "invalid_response");
  return new Response(nullBodyStatuses.has(status) ? null : body, { status, headers: head.headers });
}

// The request as the native transport takes it: header names lower case.
function nativeRequest(url: string, init: BridgeInit, timeoutMs: number) {
  return {
    url,
    method: init.method || "GET",
    headers: Object.fromEntries(new Headers(init.headers ?? undefined)),
    body: init.body ?? null,
    timeoutMs,
  };
}

function cancelNative(id: string): Promise<void> {
  try {
    return invoke("api_cancel", { id }).then(noop);
  } catch (error) {
    return Promise.reject(error);
  }
}

// The native reply: a 4-byte big-endian head length, the JSON head
// {status, headers}, then the body.
export function decodeFrame(reply: unknown): Response {
  const bytes = asBytes(reply);
  if (bytes === null || bytes.byteLength < 4) throw new ApiError(0, "network");
  const headLength = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, false);
  if (headLength > bytes.byteLength - 4) throw new ApiError(0, "invalid_response");
  let head: unknown;
  try {
    head = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(4, 4 + headLength)));
  } catch {
    throw new ApiError(0, "network");
  }
  if (!isResponseHead(head)) throw new ApiError(0, "invalid_response");
  return makeResponse(head, bytes.slice(4 + headLength));
}

// A promise that rejects with the signal's reason once it aborts. Rejections
// nobody awaits are not reported as unhandled.
function abortedPromise(signal: AbortSignal): Promise<never> {
  const promise = new Promise<never>((_, reject) => {
    if (signal.aborted) reject(signal.reason);
    else signal.addEventListener("abort", () => reject(signal.reason), { once: true });
  });
  promise.catch(noop);
  return promise;
}

function transportFailure(error: unknown, callerSignal: AbortSignal | undefined): unknown {
  if (callerSignal?.aborted) return callerSignal.reason;
  if (error instanceof ApiError) return error;
  if (error === "request_timeout") return new ApiError(0, "request_timeout");
  return new ApiError(0, "network");
}

async function shellExchange(url: string, init: BridgeInit, timeoutMs: number, signal: AbortSignal): Promise<Response> {
  const id = crypto.randomUUID();
  // An abandoned request must stop on the native side too; its later reply is ignored.
  signal.addEventListener("abort", () => void cancelNative(id).catch(noop), { once: true });
  const reply = await invoke<unknown>("api_request", { id, request: nativeRequest(url, init, timeoutMs) });
  if (signal.aborted) throw signal.reason;
  return decodeFrame(reply);
}

function joinChunks(chunks: Uint8Array[], total: number): Uint8Array<ArrayBuffer> {
  const joined = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    joined.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return joined;
}

async function browserExchange(url: string, init: BridgeInit, signal: AbortSignal): Promise<Response> {
  const response = await fetch(url, { ...init, body: init.body ?? null, signal });
  if (response.body === null) return makeResponse(response, null);
  const reader = response.body.getReader();
  const onAbort = () => void reader.cancel(signal.reason).catch(noop);
  signal.addEventListener("abort", onAbort, { once: true });
  try {
    const chunks: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      total += value.byteLength;
    }
    return makeResponse(response, joinChunks(chunks, total));
  } finally {
    signal.removeEventListener("abort", onAbort);
  }
}

// One exchange with the whole body read, ended by the caller's signal or
// after `timeoutMs` (default 20 s) with "request_timeout".
export async function nativeFetch(url: string, init: BridgeInit = {}, options: BridgeOptions = {}): Promise<Response> {
  const callerSignal = options.signal ?? undefined;
  if (callerSignal?.aborted) throw callerSignal.reason;
  const timeoutMs = options.timeoutMs || requestTimeoutMs;
  const internal = new AbortController();
  const onCallerAbort = () => internal.abort(callerSignal?.reason);
  callerSignal?.addEventListener("abort", onCallerAbort, { once: true });
  const timer = setTimeout(() => internal.abort(new ApiError(0, "request_timeout")), timeoutMs);
  try {
    const exchange = isInShell()
      ? shellExchange(url, init, timeoutMs, internal.signal)
      : browserExchange(url, init, internal.signal);
    return await Promise.race([exchange, abortedPromise(internal.signal)]);
  } catch (error) {
    throw transportFailure(error, callerSignal);
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener("abort", onCallerAbort);
  }
}

// One streamed exchange over `api_stream`: resolves with the response once
// the headers message arrives; its body carries the chunks as they come. The
// channel is released once the stream ends, fails or is cancelled, and a raw
// chunk the shell could not fetch fails the stream (a body with a hole in it
// is no body).
export function nativeStream(
  url: string,
  init: BridgeInit = {},
  options: BridgeOptions = {},
  signal?: AbortSignal | null,
): Promise<Response> {
  return new Promise<Response>((resolve, reject) => {
    const id = crypto.randomUUID();
    let active = true;
    let gotHeaders = false;
    let body!: ReadableStreamDefaultController<Uint8Array>;
    const events = new Channel<unknown>();
    const cancelNatively = () => void cancelNative(id).catch(() => console.warn("api_cancel_failed"));
    const onAbort = () => stop(signal?.reason, true);
    // Ends the stream once: later messages and the command's reply are ignored.
    const finish = () => {
      if (!active) return false;
      active = false;
      signal?.removeEventListener("abort", onAbort);
      events.close();
      return true;
    };
    const stop = (error: unknown, cancel: boolean) => {
      if (!finish()) return;
      if (cancel) cancelNatively();
      body.error(error);
      reject(error);
    };
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        body = controller;
      },
      cancel() {
        if (finish()) cancelNatively();
      },
    });
    if (signal?.aborted) {
      onAbort();
      return;
    }
    signal?.addEventListener("abort", onAbort, { once: true });

    events.onlost = () => stop(new ApiError(0, "network"), true);
    events.onmessage = (message) => {
      if (!active) return;
      const bytes = asBytes(message);
      if (bytes !== null) {
        body.enqueue(bytes.slice());
        return;
      }
      if (isRecord(message) && message.type === "headers") {
        let response: Response;
        try {
          if (!isResponseHead(message)) throw new ApiError(0, "invalid_response");
          response = makeResponse(message, stream);
        } catch (error) {
          stop(error instanceof ApiError ? error : new ApiError(0, "invalid_response"), true);
          return;
        }
        gotHeaders = true;
        resolve(response);
        return;
      }
      // The end message.
      if (!gotHeaders) {
        stop(new ApiError(0, "invalid_response"), false);
        return;
      }
      finish();
      body.close();
    };

    let started: Promise<unknown>;
    try {
      started = invoke("api_stream", {
        id,
        request: nativeRequest(url, init, options.timeoutMs || streamTimeoutMs),
        idleTimeoutMs: options.idleTimeoutMs || streamIdleTimeoutMs,
        events,
      });
    } catch (error) {
      started = Promise.reject(error);
    }
    started.then(noop, (error: unknown) => {
      stop(new ApiError(0, error === "request_timeout" ? "request_timeout" : "network"), false);
    });
  });
}

// A streamed exchange under an overall limit (default 600 s) and an idle
// limit (default 90 s) that covers the wait for the head and is re-armed by
// every chunk of the body.
export async function streamingFetch(url: string, init: BridgeInit = {}, options: BridgeOptions = {}): Promise<Response> {
  const callerSignal = options.signal ?? undefined;
  if (callerSignal?.aborted) throw callerSignal.reason;
  const timeoutMs = options.timeoutMs || streamTimeoutMs;
  const idleTimeoutMs = options.idleTimeoutMs || streamIdleTimeoutMs;
  const internal = new AbortController();
  let innerReader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;

  const timedOut = () => internal.abort(new ApiError(0, "request_timeout"));
  const onCallerAbort = () => internal.abort(callerSignal?.reason ?? new ApiError(0, "request_timeout"));
  const overallTimer = setTimeout(timedOut, timeoutMs);
  const armIdle = () => {
    clearTimeout(idleTimer);
    idleTimer = setTimeout(timedOut, idleTimeoutMs);
  };
  const cleanup = () => {
    clearTimeout(overallTimer);
    clearTimeout(idleTimer);
    callerSignal?.removeEventListener("abort", onCallerAbort);
  };
  const aborted = abortedPromise(internal.signal);
  internal.signal.addEventListener(
    "abort",
    () => {
      void innerReader?.cancel(internal.signal.reason).catch(noop);
      cleanup();
    },
    { once: true },
  );
  callerSignal?.addEventListener("abort", onCallerAbort, { once: true });
  armIdle();

  let inner: Response;
  try {
    const started = isInShell()
      ? nativeStream(url, init, { timeoutMs, idleTimeoutMs }, internal.signal)
      : fetch(url, { ...init, body: init.body ?? null, signal: internal.signal });
    inner = await Promise.race([started, aborted]);
  } catch (error) {
    cleanup();
    internal.abort(error);
    if (callerSignal?.aborted) throw callerSignal.reason;
    if (error instanceof ApiError) throw error;
    throw new ApiError(0, "network");
  }
  if (inner.body === null) {
    cleanup();
    return inner;
  }

  const reader = inner.body.getReader();
  innerReader = reader;
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const next = await Promise.race([reader.read(), aborted]);
        if (internal.signal.aborted) throw internal.signal.reason;
        if (next.done) {
          cleanup();
          controller.close();
          return;
        }
        armIdle();
        controller.enqueue(next.value);
      } catch (error) {
        cleanup();
        internal.abort(error);
        controller.error(error);
      }
    },
    cancel(reason) {
      cleanup();
      internal.abort(reason);
      void reader.cancel(reason).catch(noop);
    },
  });
  return new Response(body, { status: inner.status, headers: inner.headers });
}
