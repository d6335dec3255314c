// The core of the API client: one call becomes requests through the transport,
// with retries that never repeat a change, recovery of answers lost after
// the service may have applied a change, a fresh confirmation when the
// service demands one, and every failure turned into an ApiError,
// ConfirmationCancelled or the caller's abort reason.
// Touches: the native bridge only through transport.ts; timers.
import type { z } from "zod";
import { nativeFetch } from "./transport";
import { serviceApiBaseUrl } from "./config";
import { trackPendingRequest } from "./connectionStatus";
import { ApiError, ConfirmationCancelled } from "./errors";
import { idSchema, invalidName } from "./fields";
import { errorBodySchema, fileStateSchema, folderStateSchema, uploadStateSchema } from "./responseSchemas";
import { isRetryable, retryDelay, sleep } from "./retry";

export type HttpMethod = "GET" | "PUT" | "POST" | "PATCH" | "DELETE";

// Asks the user to confirm again; true when they just did.
export type ConfirmationRequester = () => Promise<boolean>;

export interface ClientOptions {
  signal?: AbortSignal | null;
  // Extra attempts of a repeatable request (default 2).
  retries?: number;
  // Per exchange (default 20 s).
  timeoutMs?: number;
}

const defaultRetries = 2;
const longestRetryWaitMs = 60_000;
const probeTimeoutMs = 5000;

// The switch that allows reading local document text for the assistant.
export function localContentEnabled(): boolean {
  return true;
}

// Checks a body before it is sent and returns what is to be sent. Nothing is
// sent when it fails: a refused item name is "invalid_name", anything else
// "invalid_request".
export function validateBody<S extends z.ZodType>(schema: S, body: unknown): z.output<S> {
  const result = schema.safeParse(body);
  if (result.success) return result.data;
  const onlyNames = result.error.issues.every((issue) => issue.message === invalidName);
  throw new ApiError(400, onlyNames ? "invalid_name" : "invalid_request");
}

// The query that ties an upload call to the content the caller expects the
// upload to still belong to.
export function uploadGuard(expectedContentId?: string | null): string {
  if (expectedContentId === undefined || expectedContentId === null) return "";
  return `?expectedContentId=${idSchema.parse(expectedContentId)}`;
}

// Runs the call; when the service asks for a fresh confirmation, asks the
// user once and, if they confirm, runs the whole call once more.
export async function withConfirmation<T>(run: () => Promise<T>, requester: ConfirmationRequester): Promise<T> {
  try {
    return await run();
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 403 && error.code === "confirmation_required")) throw error;
    if (!(await requester())) throw new ConfirmationCancelled();
    return run();
  }
}

// The body as JSON. A body that cannot be read is a transport failure; one
// that is not JSON (an empty one too) is "invalid_response" under the
// answer's status, so that a 502 error page stays retryable.
export async function readJson(response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch (error) {
    throw error instanceof ApiError ? error : new ApiError(0, "network");
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new ApiError(response.status, "invalid_response", response.headers.get("Retry-After"));
  }
}

function jsonResponse(value: unknown): Response {
  return new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } });
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const completionPath = /^\/uploads\/([^/?]+)\/complete$/;
const reservationPath = /^(?:\/uploads|\/uploads\?reserve=1|\/files\/[^/?]+\/versions(?:\/[^/?]+\/restore)?\?reserve=1)$/;
const itemPath = /^\/(files|folders)\/[^/?]+$/;

interface Completion {
  id: string;
  expectedContentId: string | null;
}

// A completion is safe to repeat (the service completes an upload once), and
// so is a reservation that carries the caller's request id.
function classify(path: string, method: HttpMethod, body: unknown) {
  const queryAt = path.indexOf("?");
  const route = queryAt < 0 ? path : path.slice(0, queryAt);
  const match = completionPath.exec(route);
  const completion: Completion | null = match
    ? {
        id: match[1]!,
        expectedContentId: new URLSearchParams(queryAt < 0 ? "" : path.slice(queryAt + 1)).get("expectedContentId"),
      }
    : null;
  const reservation = reservationPath.test(path) && isRecord(body) && typeof body.requestId === "string";
  return { completion, repeatable: method === "GET" || completion !== null || reservation };
}

export class ApiClientCore {
  readonly baseUrl: string;
  readonly token: string | null;
  readonly requestConfirmation: ConfirmationRequester | null;
  readonly options: ClientOptions;

  constructor(
    baseUrl: string = serviceApiBaseUrl,
    token: string | null = null,
    requestConfirmation: ConfirmationRequester | null = null,
    options: ClientOptions = {},
  ) {
    this.baseUrl = baseUrl;
    this.token = token;
    this.requestConfirmation = requestConfirmation;
    this.options = options;
  }

  // A copy with the options merged over these (a per-call signal, no retries, a timeout).
  withOptions(options: ClientOptions): this {
    const Copy = this.constructor as new (...args: ConstructorParameters<typeof ApiClientCore>) => this;
    return new Copy(this.baseUrl, this.token, this.requestConfirmation, { ...this.options, ...options });
  }

  protected url(path: string): string {
    return (this.baseUrl.endsWith("/") ? this.baseUrl.slice(0, -1) : this.baseUrl) + path;
  }

  // Resolves when the service answers its health check; sends no token.
  async probe(signal?: AbortSignal | null): Promise<void> {
    const response = await nativeFetch(
      this.url("/health"),
      { method: "GET", cache: "no-store" },
      { signal, timeoutMs: probeTimeoutMs },
    );
    if (!response.ok) throw new ApiError(0, "network");
  }

  // The 2xx answer to one call, after retries, recovery and confirmation.
  request(path: string, method: HttpMethod, body?: unknown): Promise<Response> {
    const run = () => this.attempts(path, method, body);
    return this.requestConfirmation ? withConfirmation(run, this.requestConfirmation) : run();
  }

  // The validated reply of a call: GET without a body, POST with one, unless told.
  async json<S extends z.ZodType>(path: string, schema: S, body?: unknown, method?: HttpMethod): Promise<z.output<S>> {
    const response = await this.request(path, method ?? (body === undefined ? "GET" : "POST"), body);
    const parsed = schema.safeParse(await readJson(response));
    if (!parsed.success) throw new ApiError(response.status, "invalid_response");
    return parsed.data;
  }

  // One exchange; a non-2xx answer becomes an ApiError with the service's code.
  async sendRequest(path: string, method: HttpMethod, body?: unknown): Promise<Response> {
    const headers: Record<string, string> = {};
    if (method === "POST" && path === "/trash/restore") headers["X-Velun-Restore-Results"] = "1";
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const response = await nativeFetch(
      this.url(path),
      { method, cache: "no-store", headers, body: body === undefined ? null : JSON.stringify(body) },
      this.options,
    );
    if (response.ok) return response;
    const error = errorBodySchema.safeParse(await readJson(response));
    throw new ApiError(response.status, error.success ? error.data.error : "unknown", response.headers.get("Retry-After"));
  }

  private async attempts(path: string, method: HttpMethod, body: unknown): Promise<Response> {
    const done = trackPendingRequest();
    try {
      const { completion, repeatable } = classify(path, method, body);
      const signal = this.options.signal ?? undefined;
      const retries = this.options.retries ?? defaultRetries;
      for (let attempt = 0; ; attempt++) {
        if (signal?.aborted) throw signal.reason;
        try {
          return await this.sendRequest(path, method, body);
        } catch (error) {
          if (!(error instanceof ApiError) || !isRetryable(error) || signal?.aborted) throw error;
          if (completion !== null) {
            // The completion may have been applied although its answer was
            // lost. Reading its state resends nothing, so it is done also
            // when the caller asked for no retries.
            const state = await this.json(
              `/uploads/${idSchema.parse(completion.id)}${uploadGuard(completion.expectedContentId)}`,
              uploadStateSchema,
            );
            if (state.status === "ready") return jsonResponse(state.file);
          }
          const recovered = await this.recoverChange(path, method, body);
          if (recovered !== null) return recovered;
          if (!repeatable || attempt >= retries) throw error;
          const delay = retryDelay(attempt, error.retryAfter);
          if (delay > longestRetryWaitMs) throw error;
          await sleep(delay, signal);
        }
      }
    } finally {
      done();
    }
  }

  // A change of one file or folder whose answer was lost is never sent again:
  // the item is read instead, and when it shows the change, that is the answer.
  private async recoverChange(path: string, method: HttpMethod, body: unknown): Promise<Response | null> {
    if (method !== "PATCH" && method !== "DELETE") return null;
    const match = itemPath.exec(path);
    if (match === null) return null;
    let item: Record<string, unknown>;
    let current: Record<string, unknown>;
    let deleted: boolean;
    const ignored = new Set<string>();
    try {
      if (match[1] === "files") {
        const state = await this.json(path, fileStateSchema);
        ({ deleted } = state);
        item = state.file;
        current = { ...state.file, folderId: state.folderId };
      } else {
        const state = await this.json(path, folderStateSchema);
        ({ deleted } = state);
        item = state.folder;
        current = { ...state.folder, parentId: state.parentId };
        // A "tighten only" instruction is not a property of the folder.
        ignored.add("tightenOnly");
      }
    } catch {
      const signal = this.options.signal;
      if (signal?.aborted) throw signal.reason;
      return null;
    }
    if (method === "DELETE") return deleted ? new Response(null, { status: 204 }) : null;
    if (deleted || !isRecord(body)) return null;
    // Keys left undefined were never sent.
    const applied = Object.entries(body).every(
      ([key, value]) => value === undefined || ignored.has(key) || current[key] === value,
    );
    return applied ? jsonResponse(item) : null;
  }
}
