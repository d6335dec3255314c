// What the contract tests share: one local service per test file, reset to
// the file's seed before every test, the page's own ApiClient speaking to it
// (retries off, so that a refusal is seen as it comes), raw requests for
// bodies the client would never send, and storage uploads as the native
// side makes them.
import { ApiClient } from "../../client";
import { ApiError } from "../../errors";
import { errorBodySchema } from "../../responseSchemas";
import { startLocalService, type LocalService } from "../localService.mjs";

// A wrapped key of the right form; the service keeps it without opening it.
export const wrappedKey = `v1.${"A".repeat(96)}`;

export interface SeededAccount {
  id: string;
  token: string;
  ids: Record<string, string>;
  versions: Record<string, string[]>;
}

export interface Contract {
  service: LocalService;
  client: ApiClient;
  account: SeededAccount;
  // The id of a seeded item by its path ("Docs/a.txt").
  id(path: string): string;
  // One request as sent, without the client's checks: its status and body.
  raw(method: string, path: string, body?: unknown): Promise<{ status: number; body: unknown }>;
  // Sends bytes to a presigned URL: the status and the ETag storage gave.
  put(
    url: string,
    bytes: Uint8Array<ArrayBuffer>,
    headers?: Record<string, string>,
  ): Promise<{ status: number; etag: string | null }>;
  // The service's records as it keeps them (not the API's shapes).
  state(): Promise<any>;
}

// seed: the control port's seed; its first account is the one signed in.
type Seed = { accounts: [{ token: string } & Record<string, unknown>, ...unknown[]] };

export function contractFixture(seed: Seed): Contract {
  const contract = {} as Contract;
  beforeAll(async () => {
    contract.service = await startLocalService();
    // The client outside the desktop shell uses the page's fetch.
    vi.stubGlobal("fetch", contract.service.fetch);
    contract.client = new ApiClient(contract.service.baseUrl, seed.accounts[0].token).withOptions({ retries: 0 });
  }, 60_000);
  afterAll(async () => {
    vi.unstubAllGlobals();
    await contract.service?.stop();
  });
  beforeEach(async () => {
    const reset = (await contract.service.control("POST", "/reset", seed)) as { accounts: SeededAccount[] };
    [contract.account] = reset.accounts as [SeededAccount];
  });

  contract.id = (path) => {
    const found = contract.account.ids[path];
    if (found === undefined) throw new Error(`nothing seeded at ${path}`);
    return found;
  };
  contract.raw = async (method, path, body) => {
    const headers: Record<string, string> = { Authorization: `Bearer ${seed.accounts[0].token}` };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const response = await contract.service.fetch(contract.service.baseUrl + path, {
      method,
      headers,
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text === "" ? null : JSON.parse(text) };
  };
  contract.put = async (url, bytes, headers = {}) => {
    const response = await contract.service.fetch(url, { method: "PUT", headers, body: bytes });
    await response.arrayBuffer();
    return { status: response.status, etag: response.headers.get("ETag") };
  };
  contract.state = () => contract.service.control("GET", "/state") as Promise<any>;
  return contract;
}

// The ApiError a call rejects with ({status, code}), or a failure when it
// resolves or rejects with anything else.
export async function refusal(call: Promise<unknown>): Promise<{ status: number; code: string }> {
  try {
    await call;
  } catch (error) {
    if (error instanceof ApiError) return { status: error.status, code: error.code };
    throw error;
  }
  throw new Error("the call was not refused");
}

// A raw error reply in the page's error shape: {status, code}.
export function rawError(reply: { status: number; body: unknown }): { status: number; code: string } {
  return { status: reply.status, code: errorBodySchema.parse(reply.body).error };
}

export async function sha256(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return [...digest].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

export const text = (value: string) => new TextEncoder().encode(value);
