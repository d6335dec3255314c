// The model's scripted replies (shared with the test service) as fetch
// responses whose bodies arrive in chunks of a chosen size.
import document from "../../../../../test-service/routes/ai_scenarios.json";

export interface ScenarioEvent {
  event: string;
  data: unknown;
}

export interface Scenario {
  name: string;
  status?: number;
  headers?: string[][];
  body?: unknown;
  events?: ScenarioEvent[];
  expect: { result?: Record<string, unknown>; error?: string; status?: number; retryAfterMs?: number } | null;
}

export const scenarios = document.scenarios as Scenario[];
export const streamHeaders = document.headers;

export function scenario(name: string): Scenario {
  const found = scenarios.find((one) => one.name === name);
  if (found === undefined) throw new Error(`no scenario ${name}`);
  return found;
}

export function eventText(events: ScenarioEvent[], lineEnd = "\n"): string {
  return events
    .map(({ event, data }) => {
      const payload = typeof data === "string" ? data : JSON.stringify(data);
      const lines = [`event: ${event}`, ...payload.split("\n").map((line) => `data: ${line}`)];
      return lines.join(lineEnd) + lineEnd + lineEnd;
    })
    .join("");
}

export function chunkedBody(bytes: Uint8Array, chunkSize: number): ReadableStream<Uint8Array> {
  let offset = 0;
  return new ReadableStream({
    pull(controller) {
      if (offset >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(offset, offset + chunkSize));
      offset += chunkSize;
    },
  });
}

export function scenarioResponse(one: Scenario, chunkSize = 1 << 20, lineEnd = "\n"): Response {
  const headers = new Headers((one.headers ?? streamHeaders) as [string, string][]);
  const status = one.status ?? 200;
  if (one.events === undefined) return new Response(JSON.stringify(one.body), { status, headers });
  const bytes = new TextEncoder().encode(eventText(one.events, lineEnd));
  return new Response(chunkedBody(bytes, chunkSize), { status, headers });
}
