// Native transport replies for tests: the framed reply of `api_request` and
// a scripted service behind it, answered through the test's shell fake.
// Touches: nothing outside itself.
import { shell } from "../../shell/fakeBridge";

const encoder = new TextEncoder();

// A 4-byte big-endian head length, the JSON head, then the body.
export function frame(status: number, headers: Record<string, string> = {}, body: string | Uint8Array = ""): ArrayBuffer {
  const head = encoder.encode(JSON.stringify({ status, headers }));
  const bytes = typeof body === "string" ? encoder.encode(body) : body;
  const out = new Uint8Array(4 + head.byteLength + bytes.byteLength);
  new DataView(out.buffer).setUint32(0, head.byteLength, false);
  out.set(head, 4);
  out.set(bytes, 4 + head.byteLength);
  return out.buffer;
}

export const testBaseUrl = "https://api.test";

export interface ServedRequest {
  id: string;
  method: string;
  // The URL without the base: path and query.
  path: string;
  headers: Record<string, string>;
  // The parsed JSON body, or undefined when none was sent.
  body: unknown;
  timeoutMs: number;
}

// An answer of the scripted service: a status with a JSON body (or raw
// text), or a rejection of the native command with a code.
export type Answer =
  | { status?: number; json?: unknown; text?: string; headers?: Record<string, string> }
  | { reject: string };

// Installs `api_request` answered by `route`; returns the requests it saw.
export function serve(route: (request: ServedRequest) => Answer | Promise<Answer>): ServedRequest[] {
  const seen: ServedRequest[] = [];
  shell().handle("api_request", async (args: { id: string; request: Record<string, unknown> }) => {
    const { url, method, headers, body, timeoutMs } = args.request as {
      url: string;
      method: string;
      headers: Record<string, string>;
      body: string | null;
      timeoutMs: number;
    };
    const request: ServedRequest = {
      id: args.id,
      method,
      path: url.startsWith(testBaseUrl) ? url.slice(testBaseUrl.length) : url,
      headers,
      body: body === null ? undefined : (JSON.parse(body) as unknown),
      timeoutMs,
    };
    seen.push(request);
    const answer = await route(request);
    if ("reject" in answer) throw answer.reject;
    const status = answer.status ?? 200;
    const text = answer.text ?? (answer.json === undefined ? "" : JSON.stringify(answer.json));
    return frame(status, answer.headers, text);
  });
  return seen;
}

// Answers in turn, the last one repeated.
export function inTurn(...answers: Answer[]): () => Answer {
  let next = 0;
  return () => answers[Math.min(next++, answers.length - 1)]!;
}
