import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { ApiClient } from "./client";
import { connectionStatusStore } from "./connectionStatus";
import { validateBody, type ConfirmationRequester } from "./core";
import { ApiError, ConfirmationCancelled } from "./errors";
import { createUploadSchema } from "./requestSchemas";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { inTurn, serve, testBaseUrl, type Answer } from "./testing/frames";
import { contentId, fileId, fileReply, folderId, folderReply } from "./testing/replies";


const otherId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const file = fileReply;
const folder = folderReply;

const me = { id: "u1", email: "ann@example.com", quotaBytes: 100, usedBytes: 1, createdAt: 5 };

const unavailable: Answer = { status: 503, json: { error: "unavailable" } };

function client(options = {}, requester: ConfirmationRequester | null = null, token: string | null = "secret") {
  return new ApiClient(testBaseUrl, token, requester, options);
}

withFakeShell();
afterEach(() => vi.useRealTimers());

describe("retries", () => {
  beforeEach(() => vi.useFakeTimers());

  it("a GET answered 503, 503 and then 200 resolves with the third answer after 1 s and 2 s", async () => {
    const seen = serve(inTurn(unavailable, unavailable, { json: me }));
    const pending = client().me();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(seen).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toEqual(me);
    expect(seen).toHaveLength(3);
  });

  it("stops after the last retry with the last error", async () => {
    const seen = serve(() => unavailable);
    const outcome = expect(client().me()).rejects.toEqual(new ApiError(503, "unavailable"));
    await vi.advanceTimersByTimeAsync(3000);
    await outcome;
    expect(seen).toHaveLength(3);
  });

  it("with retries 0 the first 503 is thrown", async () => {
    const seen = serve(() => unavailable);
    await expect(client({ retries: 0 }).me()).rejects.toEqual(new ApiError(503, "unavailable"));
    expect(seen).toHaveLength(1);
  });

  it("a 429 asking for 120 s is thrown at once; one asking for 5 s is waited for", async () => {
    const tooMany = (after: string): Answer => ({
      status: 429,
      json: { error: "too_many_requests" },
      headers: { "retry-after": after },
    });
    let seen = serve(() => tooMany("120"));
    await expect(client().me()).rejects.toEqual(new ApiError(429, "too_many_requests", "120"));
    expect(seen).toHaveLength(1);

    seen = serve(inTurn(tooMany("5"), { json: me }));
    const pending = client().me();
    await vi.advanceTimersByTimeAsync(4999);
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toEqual(me);
  });

  it.each<[string, Answer, boolean]>([
    ["a service error", unavailable, true],
    ["a transport failure", { reject: "network" }, true],
    ["an HTML error page", { status: 502, text: "<html>Bad gateway</html>" }, true],
    ["a refusal", { status: 404, json: { error: "not_found" } }, false],
    ["an unreadable frame", { reject: "response_too_large" }, true],
  ])("a GET failing with %s is retried: %s", async (_, failure, retried) => {
    const seen = serve(inTurn(failure, { json: me }));
    const pending = client().me();
    const settled = pending.then(
      () => "resolved",
      () => "rejected",
    );
    await vi.advanceTimersByTimeAsync(1000);
    expect(await settled).toBe(retried ? "resolved" : "rejected");
    expect(seen).toHaveLength(retried ? 2 : 1);
  });

  it("a POST /uploads is repeated only when it carries a request id", async () => {
    const upload = { encrypted: false, name: "a.txt", size: 3 };
    const target = { fileId, contentId, method: "multipart", encrypted: false, partSize: 5, partCount: 1 };
    let seen = serve(inTurn(unavailable, { json: target }));
    const repeated = client().createUpload({ ...upload, requestId: otherId });
    await vi.advanceTimersByTimeAsync(1000);
    await expect(repeated).resolves.toEqual(target);
    expect(seen).toHaveLength(2);

    seen = serve(inTurn(unavailable, { json: target }));
    await expect(client().createUpload(upload)).rejects.toEqual(new ApiError(503, "unavailable"));
    expect(seen).toHaveLength(1);
  });

  it.each([
    ["a version reservation", (c: ApiClient) => c.reserveVersion(fileId, reservation), `/files/${fileId}/versions?reserve=1`],
    [
      "a restore reservation",
      (c: ApiClient) => c.reserveRestoreVersion(fileId, contentId, reservation),
      `/files/${fileId}/versions/${contentId}/restore?reserve=1`,
    ],
  ])("%s with its request id is repeated", async (_, call, path) => {
    const seen = serve(inTurn(unavailable, { json: { status: "unchanged", file } }));
    const pending = call(client());
    await vi.advanceTimersByTimeAsync(1000);
    await expect(pending).resolves.toMatchObject({ status: "unchanged" });
    expect(seen.map((request) => request.path)).toEqual([path, path]);
  });

  it("counts a call and its retries as one request for the connection message", async () => {
    const answers = inTurn(unavailable, unavailable, { json: me });
    serve(() => new Promise<Answer>((resolve) => setTimeout(() => resolve(answers()), 2000)));
    const pending = client().me();
    await vi.advanceTimersByTimeAsync(4999);
    expect(connectionStatusStore.get()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(connectionStatusStore.get()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(4000);
    await expect(pending).resolves.toEqual(me);
    expect(connectionStatusStore.get()).toBeNull();
  });

  it("an abort while waiting for the next attempt ends the call with the abort reason", async () => {
    const controller = new AbortController();
    const seen = serve(() => unavailable);
    const pending = client({ signal: controller.signal }).me();
    const outcome = expect(pending).rejects.toBe("left");
    await vi.advanceTimersByTimeAsync(500);
    controller.abort("left");
    await outcome;
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen).toHaveLength(1);
  });
});

const reservation = { requestId: otherId, expectedCurrentVersionId: contentId, size: 3, encrypted: false };

describe("recovery of lost answers", () => {
  beforeEach(() => vi.useFakeTimers());

  it("a completion whose answer was lost resolves with the file once the upload reads as ready", async () => {
    const seen = serve((request) =>
      request.method === "GET" ? { json: { status: "ready", file } } : { reject: "network" },
    );
    await expect(client().completeUpload(otherId, null, null, contentId)).resolves.toEqual(file);
    expect(seen.map((request) => `${request.method} ${request.path}`)).toEqual([
      `POST /uploads/${otherId}/complete?expectedContentId=${contentId}`,
      `GET /uploads/${otherId}?expectedContentId=${contentId}`,
    ]);
  });

  it("a completion still pending is tried again", async () => {
    const seen = serve(
      inTurn({ reject: "network" }, { json: { status: "pending" } }, { json: file }),
    );
    const pending = client().completeUpload(otherId);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(pending).resolves.toEqual(file);
    expect(seen.map((request) => request.method)).toEqual(["POST", "GET", "POST"]);
  });

  it.each<[string, Answer, unknown]>([
    ["ready: resolves with its file", { json: { status: "ready", file } }, file],
    ["still pending: the first error", { json: { status: "pending" } }, new ApiError(0, "network")],
  ])("with retries 0 a lost completion is still read, never resent; %s", async (_, state, outcome) => {
    const seen = serve((request) => (request.method === "GET" ? state : { reject: "network" }));
    const call = client({ retries: 0 }).completeUpload(otherId);
    if (outcome instanceof ApiError) await expect(call).rejects.toEqual(outcome);
    else await expect(call).resolves.toEqual(outcome);
    expect(seen.map((request) => request.method)).toEqual(["POST", "GET"]);
  });

  it("a failed check of the completion is thrown in place of the first error", async () => {
    serve((request) => (request.method === "GET" ? { status: 404, json: { error: "not_found" } } : unavailable));
    await expect(client().completeUpload(otherId)).rejects.toEqual(new ApiError(404, "not_found"));
  });

  it("a PATCH of a file that timed out resolves with the file when it already bears the change", async () => {
    const renamed = { ...file, name: "new.pdf" };
    const seen = serve((request) =>
      request.method === "GET"
        ? { json: { file: renamed, folderId, deleted: false } }
        : { reject: "request_timeout" },
    );
    await expect(client().updateFile(fileId, { name: "new.pdf", folderId })).resolves.toEqual(renamed);
    expect(seen.map((request) => request.method)).toEqual(["PATCH", "GET"]);
  });

  it.each<[string, object, object]>([
    ["another name", { name: "other.pdf" }, { deleted: false }],
    ["another folder", { name: "report.pdf", folderId: otherId }, { deleted: false }],
    ["a deleted file", { name: "report.pdf" }, { deleted: true }],
  ])("a PATCH of a file that timed out is not repeated when the file shows %s", async (_, changes, state) => {
    const seen = serve((request) =>
      request.method === "GET" ? { json: { file, folderId, ...state } } : { reject: "request_timeout" },
    );
    const outcome = expect(client().updateFile(fileId, changes)).rejects.toEqual(new ApiError(0, "request_timeout"));
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
    expect(seen.filter((request) => request.method === "PATCH")).toHaveLength(1);
  });

  it("a folder's PATCH is recovered without comparing tightenOnly, with its parent in parentId", async () => {
    const moved = { ...folder, privacyLevel: "private" };
    shell().handle("assistant_content_protect", () => null);
    serve((request) => {
      if (request.path.endsWith("/source-file-ids")) return { json: { userId: otherId, fileIds: [] } };
      return request.method === "GET" ? { json: { folder: moved, parentId: null, deleted: false } } : unavailable;
    });
    const changes = { privacyLevel: "private", parentId: null, tightenOnly: true } as const;
    await expect(client().updateFolder(folderId, changes)).resolves.toEqual(moved);
  });

  it("a DELETE of a folder failing with 500 resolves when the folder reads as deleted", async () => {
    const seen = serve((request) =>
      request.method === "GET"
        ? { json: { folder, parentId: null, deleted: true } }
        : { status: 500, json: { error: "internal" } },
    );
    await expect(client().deleteFolder(folderId)).resolves.toBeUndefined();
    expect(seen.map((request) => request.method)).toEqual(["DELETE", "GET"]);
  });

  it("a DELETE of a file still present throws the first error and is sent once", async () => {
    const seen = serve((request) =>
      request.method === "GET" ? { json: { file, folderId: null, deleted: false } } : { reject: "network" },
    );
    await expect(client().deleteFile(fileId)).rejects.toEqual(new ApiError(0, "network"));
    expect(seen.filter((request) => request.method === "DELETE")).toHaveLength(1);
  });

  it("a re-read that fails leaves the first error", async () => {
    serve((request) => (request.method === "GET" ? { status: 403, json: { error: "forbidden" } } : unavailable));
    await expect(client().deleteFile(fileId)).rejects.toEqual(new ApiError(503, "unavailable"));
  });
});

describe("confirmation", () => {
  const required: Answer = { status: 403, json: { error: "confirmation_required" } };

  it("asks once and, when confirmed, runs the whole call again", async () => {
    const requester = vi.fn(async () => true);
    const seen = serve(inTurn(required, { json: me }));
    await expect(client({}, requester).me()).resolves.toEqual(me);
    expect(requester).toHaveBeenCalledOnce();
    expect(seen).toHaveLength(2);
  });

  it("a second demand after confirming is thrown, not asked again", async () => {
    const requester = vi.fn(async () => true);
    serve(() => required);
    await expect(client({}, requester).me()).rejects.toEqual(new ApiError(403, "confirmation_required"));
    expect(requester).toHaveBeenCalledOnce();
  });

  it("a refusal throws ConfirmationCancelled; without a requester the 403 is thrown", async () => {
    serve(() => required);
    await expect(client({}, async () => false).me()).rejects.toBeInstanceOf(ConfirmationCancelled);
    await expect(client().me()).rejects.toEqual(new ApiError(403, "confirmation_required"));
  });
});

describe("requests and answers", () => {
  it("sends the token, JSON type only with a body, and the restore header only to /trash/restore", async () => {
    const seen = serve(() => ({ status: 204 }));
    const api = client();
    await api.logout();
    await api.restoreTrash({ fileIds: [fileId] });
    await client({}, null, null).disableTotp();
    expect(seen.map((request) => request.headers)).toEqual([
      { authorization: "Bearer secret" },
      { "x-velun-restore-results": "1", "content-type": "application/json", authorization: "Bearer secret" },
      {},
    ]);
    expect(seen[0]!.body).toBeUndefined();
  });

  it("joins the path to the base without doubling its slash, and passes the timeout on", async () => {
    const seen = serve(() => ({ json: me }));
    await new ApiClient(`${testBaseUrl}/`, null, null, { timeoutMs: 9000 }).me();
    expect(seen[0]).toMatchObject({ path: "/me", timeoutMs: 9000 });
  });

  it.each<[string, Answer, ApiError]>([
    ["an error body", { status: 409, json: { error: "name_conflict", extra: 1 } }, new ApiError(409, "name_conflict")],
    ["JSON without a code", { status: 400, json: { message: "no" } }, new ApiError(400, "unknown")],
    ["an empty 404", { status: 404 }, new ApiError(404, "invalid_response")],
    ["a reply that fails its schema", { json: { ...me, email: "not an address" } }, new ApiError(200, "invalid_response")],
    ["a 2xx that is not JSON", { text: "ok" }, new ApiError(200, "invalid_response")],
  ])("%s becomes %o", async (_, answer, error) => {
    serve(() => answer);
    const failure = await client({ retries: 0 }).me().catch((caught: unknown) => caught);
    expect(failure).toEqual(error);
    expect((failure as ApiError).status).toBe(error.status);
  });

  it("keeps the Retry-After of an error answer", async () => {
    serve(() => ({ status: 503, json: { error: "busy" }, headers: { "retry-after": "30" } }));
    const failure = (await client({ retries: 0 }).me().catch((caught: unknown) => caught)) as ApiError;
    expect(failure.retryAfter).toBe("30");
  });

  it("withOptions keeps base, token and requester and merges the options", async () => {
    const requester = async () => true;
    const base = client({ retries: 5, timeoutMs: 1000 }, requester);
    const copy = base.withOptions({ retries: 0 });
    expect(copy).toBeInstanceOf(ApiClient);
    expect(copy.options).toEqual({ retries: 0, timeoutMs: 1000 });
    expect([copy.baseUrl, copy.token, copy.requestConfirmation]).toEqual([testBaseUrl, "secret", requester]);
    expect(base.options.retries).toBe(5);
  });

  it("probe asks for /health without the token within 5 s; any non-2xx is a network failure", async () => {
    const seen = serve(inTurn({ status: 200 }, { status: 503, json: { error: "down" } }));
    await client().probe();
    expect(seen[0]).toMatchObject({ path: "/health", method: "GET", headers: {}, timeoutMs: 5000 });
    await expect(client().probe()).rejects.toEqual(new ApiError(0, "network"));
  });
});

describe("validateBody", () => {
  const upload = { encrypted: false, name: "a.txt", size: 1 };

  it.each<[string, unknown, string]>([
    ["a refused name", { ...upload, name: ".." }, "invalid_name"],
    ["a refused name and a negative size", { ...upload, name: "..", size: -1 }, "invalid_request"],
    ["an unlisted key", { ...upload, owner: "me" }, "invalid_request"],
    ["a name that is not text", { ...upload, name: 5 }, "invalid_request"],
  ])("%s gives %s", (_, body, code) => {
    expect(() => validateBody(createUploadSchema, body)).toThrow(new ApiError(400, code));
  });

  it("returns the schema's output", () => {
    expect(validateBody(z.object({ a: z.string().trim() }), { a: " x ", b: 1 })).toEqual({ a: "x" });
  });

  it("nothing is sent when the body is refused", async () => {
    const seen = serve(() => ({ json: file }));
    await expect(client().createFolder({ name: "a/b" })).rejects.toEqual(new ApiError(400, "invalid_name"));
    expect(seen).toEqual([]);
  });
});
