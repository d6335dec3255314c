import { afterEach, describe, expect, it, vi } from "vitest";
import { z } from "zod";
import type { AiMessagesInput } from "./assistantSchemas";
import { ApiClient } from "./client";
import { ApiError, ConfirmationCancelled } from "./errors";
import { setBridge } from "../shell";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { serve, testBaseUrl, type Answer, type ServedRequest } from "./testing/frames";
import { fileReply, folderReply, uploadRequestReply } from "./testing/replies";


const id = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
const other = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const hash = "a".repeat(64);
const wrappedKey = `v1.${"k".repeat(96)}`;
const sessionId = "0123456789abcdef0123456789abcdef";
const passkeyCode = `${"p".repeat(42)}A`;

const folder = { ...folderReply, id };

function api(token: string | null = "secret", requester: (() => Promise<boolean>) | null = null) {
  return new ApiClient(testBaseUrl, token, requester, { retries: 0 });
}

type Row = [string, (client: ApiClient) => Promise<unknown>, string, unknown?];

// Makes each call against a service that answers 204 and records what was
// sent: the method, the path with its query, and the body.
async function sentBy(call: (client: ApiClient) => Promise<unknown>): Promise<ServedRequest[]> {
  const seen = serve(() => ({ status: 204 }));
  await call(api()).catch(() => {});
  return seen;
}

const shareId = `${"s".repeat(21)}Q`;
const https = "https://storage.velun.test/object?signature=1";
const file = { ...fileReply, id };
const challenge = { challengeId: "c1", expiresAt: 1 };
const backupCodes = { backupCodes: Array.from({ length: 10 }, (_, i) => `code${i}`) };
const inbox = { address: "in@velun.test", enabled: true, folderId: null, allowedSenders: ["a@b.test"], recent: [] };
const download = { contentId: other, url: https, expiresAt: 1, encrypted: false };
const multipart = { fileId: id, contentId: other, method: "multipart", encrypted: false, partSize: 5, partCount: 1 };

// A reply that fits each method's schema, by method name.
const replies: Record<string, unknown> = {
  start: challenge,
  verify: { mfaRequired: false, token: "t", expiresAt: 1, user: { id: "u1", email: "ann@example.com" } },
  me: { id: "u1", email: "ann@example.com", quotaBytes: 10, usedBytes: 1, createdAt: 1 },
  security: { totpEnabled: false, passkeyCount: 0, backupCodesRemaining: 10, stepUpValidUntil: null },
  stepUpEmail: challenge,
  stepUp: { validUntil: 1 },
  setupTotp: { secret: "s", otpauthUri: "otpauth://totp/x" },
  confirmTotp: backupCodes,
  regenerateBackupCodes: backupCodes,
  requestPasskeyConfirmation: { requestId: "r1", url: "https://velun.test/passkey", expiresAt: 1 },
  passkeyConfirmationStatus: { status: "pending", purpose: "confirm", expiresAt: 1 },
  accountKeys: { wrappedMasterKey: wrappedKey, createdAt: 1 },
  putAccountKeys: { wrappedMasterKey: wrappedKey, createdAt: 1 },
  listSessions: [{ id: sessionId, deviceName: "Mac", createdAt: 1, lastUsedAt: 2, current: true, pendingMfa: false }],
  revokeOtherSessions: { revoked: 1 },
  aiConnections: [{ id, clientName: "App", redirectHost: "app.test", scopes: [], createdAt: 1, expiresAt: 2 }],
  getInbox: inbox,
  createInbox: inbox,
  updateInbox: inbox,
  rotateInbox: inbox,
  aiUsage: { estimated: false, month: "2025-12", requests: 1, costMicroUsd: 2 },
  items: { folder: null, breadcrumbs: [], folders: [folder], files: [file] },
  search: { results: [{ type: "folder", folder, path: "/Docs" }] },
  lookupHashes: { matches: [] },
  createFolder: folder,
  folderState: { folder, parentId: null, deleted: false },
  updateFolder: folder,
  folderSourceFileIds: { userId: other, fileIds: [id] },
  fileState: { file, folderId: null, deleted: false },
  updateFile: file,
  download,
  trash: { folders: [], files: [] },
  emptyTrash: { items: 0, files: 0, bytes: 0 },
  listTrashedVersions: { versions: [], nextCursor: null },
  listVersions: { versions: [], currentVersionId: id, nextCursor: null },
  downloadVersion: { ...download, fileName: "a.txt", size: 3, number: 2 },
  reserveVersion: { status: "unchanged", file },
  reserveRestoreVersion: { status: "unchanged", file },
  deleteVersion: { file: null, trashedFile: false },
  createUpload: multipart,
  reserveUpload: multipart,
  presignUpload: { fileId: id, contentId: other, method: "single", encrypted: false, url: https, expiresAt: 1 },
  uploadState: { status: "pending" },
  uploadParts: { parts: [{ partNumber: 1, url: https }], expiresAt: 1 },
  completeUpload: file,
  createShare: {
    id: shareId,
    publicRef: id,
    url: "https://velun.test/s/1",
    mode: "link",
    expiresAt: 1,
    maxDownloads: null,
    passwordProtected: false,
    encrypted: false,
  },
  listShares: { shares: [], nextCursor: null },
  createUploadRequest: { ...uploadRequestReply, id: "u".repeat(22), url: "https://velun.test/u/1" },
  listUploadRequests: { requests: [uploadRequestReply] },
  listUploadRequestFiles: { files: [], nextCursor: null },
};

// Methods that read no reply body (restoreTrash reads its own, tested below).
const readsNoReply = new Set([
  "mfa",
  "logout",
  "disableTotp",
  "completePasskeyConfirmation",
  "revokeSession",
  "revokeAiConnection",
  "deleteFolder",
  "deleteFile",
  "restoreTrash",
  "renewUpload",
  "abortUpload",
  "revokeShare",
  "revokeUploadRequest",
]);

const methodOf = (name: string) => name.split(" ")[0]!;

// The reply with its first value replaced by one no field of the schemas takes.
function broken(reply: unknown): unknown {
  if (Array.isArray(reply)) return [broken(reply[0] ?? {})];
  const [first, ...rest] = Object.entries(reply as Record<string, unknown>);
  return Object.fromEntries([[first![0], { unexpected: [] }], ...rest]);
}

function expectSent(rows: Row[]) {
  it.each(rows)("%s sends %s", async (_, call, request, body) => {
    const seen = await sentBy(call);
    expect(seen.map((sent) => `${sent.method} ${sent.path}`)).toEqual([request]);
    expect(seen[0]!.body).toEqual(body);
  });

  it.each(rows.filter(([name]) => !readsNoReply.has(methodOf(name))))(
    "%s takes a reply that fits its schema and refuses one that breaks it",
    async (name, call) => {
      const reply = replies[methodOf(name)];
      expect(reply, `a reply for ${methodOf(name)}`).toBeDefined();
      serve(() => ({ json: reply }));
      await expect(call(api())).resolves.not.toBeInstanceOf(Error);
      serve(() => ({ json: broken(reply) }));
      await expect(call(api())).rejects.toEqual(new ApiError(200, "invalid_response"));
    },
  );
}

withFakeShell();
afterEach(() => vi.unstubAllGlobals());

describe("sign-in, account and security", () => {
  expectSent([
    ["start", (c) => c.start({ email: " Ann@Example.com " }), "POST /auth/start", { email: "ann@example.com" }],
    [
      "verify",
      (c) => c.verify({ challengeId: "c1", code: "123456", deviceName: " Mac " }),
      "POST /auth/verify",
      { challengeId: "c1", code: "123456", deviceName: "Mac" },
    ],
    ["mfa", (c) => c.mfa("ABCD-EFGH"), "POST /auth/mfa", { code: "abcdefgh" }],
    ["logout", (c) => c.logout(), "POST /auth/logout", undefined],
    ["me", (c) => c.me(), "GET /me", undefined],
    ["security", (c) => c.security(), "GET /account/security"],
    ["stepUpEmail", (c) => c.stepUpEmail(), "POST /auth/step-up/email", {}],
    ["stepUp", (c) => c.stepUp({ method: "totp", code: "123456" }), "POST /auth/step-up", { method: "totp", code: "123456" }],
    ["setupTotp", (c) => c.setupTotp(), "POST /account/mfa/totp/setup", {}],
    ["confirmTotp", (c) => c.confirmTotp("123456"), "POST /account/mfa/totp/confirm", { code: "123456" }],
    ["regenerateBackupCodes", (c) => c.regenerateBackupCodes(), "POST /account/mfa/backup-codes", {}],
    ["disableTotp", (c) => c.disableTotp(), "DELETE /account/mfa/totp"],
    ["requestPasskeyConfirmation", (c) => c.requestPasskeyConfirmation(), "POST /auth/passkey/requests", { purpose: "confirm" }],
    ["passkeyConfirmationStatus", (c) => c.passkeyConfirmationStatus("r 1/2"), "GET /auth/passkey/requests/r%201%2F2"],
    [
      "completePasskeyConfirmation",
      (c) => c.completePasskeyConfirmation("r1", passkeyCode),
      "POST /auth/passkey/requests/r1/complete",
      { code: passkeyCode },
    ],
    ["accountKeys", (c) => c.accountKeys(), "GET /account/keys"],
    ["putAccountKeys", (c) => c.putAccountKeys(wrappedKey), "PUT /account/keys", { wrappedMasterKey: wrappedKey }],
    ["listSessions", (c) => c.listSessions(), "GET /account/sessions"],
    ["revokeSession", (c) => c.revokeSession(sessionId), `DELETE /account/sessions/${sessionId}`],
    ["revokeOtherSessions", (c) => c.revokeOtherSessions(), "POST /account/sessions/revoke-others", {}],
    ["aiConnections", (c) => c.aiConnections(), "GET /account/ai-connections"],
    ["revokeAiConnection", (c) => c.revokeAiConnection(id), `DELETE /account/ai-connections/${id}`],
    ["getInbox", (c) => c.getInbox(), "GET /account/inbox"],
    ["createInbox", (c) => c.createInbox(), "POST /account/inbox", {}],
    ["updateInbox", (c) => c.updateInbox({ enabled: false }), "PATCH /account/inbox", { enabled: false }],
    ["rotateInbox", (c) => c.rotateInbox(), "POST /account/inbox/rotate", {}],
    ["aiUsage", (c) => c.aiUsage(), "GET /ai/usage"],
  ]);
});

describe("folders, files, search and trash", () => {
  expectSent([
    ["items without a folder", (c) => c.items(), "GET /items"],
    ["items with an empty folder id", (c) => c.items(""), "GET /items"],
    ["items of a folder", (c) => c.items(id), `GET /items?folderId=${id}`],
    ["search", (c) => c.search("a&b c"), "GET /search?q=a%26b%20c&limit=50"],
    ["search in a folder", (c) => c.search("x", id), `GET /search?q=x&limit=50&folderId=${id}`],
    ["lookupHashes", (c) => c.lookupHashes([hash]), "POST /files/lookup-hashes", { hashes: [hash] }],
    ["createFolder", (c) => c.createFolder({ name: "A", parentId: id }), "POST /folders", { name: "A", parentId: id }],
    ["folderState", (c) => c.folderState(id), `GET /folders/${id}`],
    ["updateFolder", (c) => c.updateFolder(id, { name: "B" }), `PATCH /folders/${id}`, { name: "B" }],
    ["deleteFolder", (c) => c.deleteFolder(id), `DELETE /folders/${id}`],
    ["folderSourceFileIds", (c) => c.folderSourceFileIds(id), `GET /folders/${id}/source-file-ids`],
    ["fileState", (c) => c.fileState(id), `GET /files/${id}`],
    ["updateFile", (c) => c.updateFile(id, { description: null }), `PATCH /files/${id}`, { description: null }],
    ["deleteFile", (c) => c.deleteFile(id), `DELETE /files/${id}`],
    ["download", (c) => c.download(id), `GET /files/${id}/download`],
    ["trash", (c) => c.trash(), "GET /trash"],
    [
      "emptyTrash",
      (c) => c.emptyTrash({ expectedItems: 1, expectedBytes: 2 }),
      "POST /trash/empty",
      { expectedItems: 1, expectedBytes: 2 },
    ],
    ["restoreTrash", (c) => c.restoreTrash({ fileIds: [id] }), "POST /trash/restore", { fileIds: [id] }],
    ["listTrashedVersions", (c) => c.listTrashedVersions(), "GET /trash/versions"],
    ["listTrashedVersions with a cursor", (c) => c.listTrashedVersions(id), `GET /trash/versions?cursor=${id}`],
  ]);
});

const reservation = { requestId: other, expectedCurrentVersionId: id, size: 3, encrypted: false };
const upload = { encrypted: true, name: "a.txt", size: 3, requestId: other };

describe("versions and uploads", () => {
  expectSent([
    ["listVersions", (c) => c.listVersions(id), `GET /files/${id}/versions`],
    ["listVersions with deleted ones", (c) => c.listVersions(id, undefined, true), `GET /files/${id}/versions?includeDeleted=1`],
    [
      "listVersions from a cursor",
      (c) => c.listVersions(id, other, true),
      `GET /files/${id}/versions?cursor=${other}&includeDeleted=1`,
    ],
    ["downloadVersion", (c) => c.downloadVersion(id, other), `GET /files/${id}/versions/${other}/download`],
    ["reserveVersion", (c) => c.reserveVersion(id, reservation), `POST /files/${id}/versions?reserve=1`, reservation],
    [
      "reserveRestoreVersion",
      (c) => c.reserveRestoreVersion(id, other, reservation),
      `POST /files/${id}/versions/${other}/restore?reserve=1`,
      reservation,
    ],
    ["deleteVersion", (c) => c.deleteVersion(id, other), `DELETE /files/${id}/versions/${other}`],
    ["createUpload", (c) => c.createUpload(upload), "POST /uploads", upload],
    ["reserveUpload", (c) => c.reserveUpload(upload), "POST /uploads?reserve=1", upload],
    ["presignUpload", (c) => c.presignUpload(id), `POST /uploads/${id}/presign`, {}],
    ["presignUpload guarded", (c) => c.presignUpload(id, other), `POST /uploads/${id}/presign?expectedContentId=${other}`, {}],
    ["uploadState", (c) => c.uploadState(id, other), `GET /uploads/${id}?expectedContentId=${other}`],
    ["renewUpload", (c) => c.renewUpload(id), `POST /uploads/${id}/lease`, undefined],
    [
      "uploadParts",
      (c) => c.uploadParts(id, [1, 2], other),
      `POST /uploads/${id}/parts?expectedContentId=${other}`,
      { partNumbers: [1, 2] },
    ],
    [
      "completeUpload",
      (c) => c.completeUpload(id, [{ partNumber: 1, etag: '"e1"' }], wrappedKey),
      `POST /uploads/${id}/complete`,
      { parts: [{ partNumber: 1, etag: '"e1"' }], wrappedKey },
    ],
    ["completeUpload of a single body", (c) => c.completeUpload(id), `POST /uploads/${id}/complete`, {}],
    ["abortUpload", (c) => c.abortUpload(id, other), `DELETE /uploads/${id}?expectedContentId=${other}`],
  ]);
});

describe("shares and upload requests", () => {
  expectSent([
    [
      "createShare",
      (c) => c.createShare({ fileId: id, mode: "link" }),
      "POST /shares",
      { fileId: id, mode: "link", expiresInHours: 168 },
    ],
    ["listShares", (c) => c.listShares(), "GET /shares"],
    ["listShares of a file from a cursor", (c) => c.listShares(id, other), `GET /shares?fileId=${id}&cursor=${other}`],
    ["revokeShare", (c) => c.revokeShare(id), `DELETE /shares/${id}`],
    [
      "createUploadRequest",
      (c) => c.createUploadRequest({ folderId: id, title: "Photos" }),
      "POST /upload-requests",
      { folderId: id, title: "Photos", expiresInDays: 14 },
    ],
    ["listUploadRequests", (c) => c.listUploadRequests(), "GET /upload-requests"],
    ["revokeUploadRequest", (c) => c.revokeUploadRequest(id), `DELETE /upload-requests/${id}`],
    ["listUploadRequestFiles", (c) => c.listUploadRequestFiles(id, other), `GET /upload-requests/${id}/files?cursor=${other}`],
  ]);
});

describe("identifiers in paths", () => {
  it.each<[string, (client: ApiClient) => Promise<unknown>]>([
    ["a folder to list", (c) => c.items("not-an-id")],
    ["a folder to search in", (c) => c.search("a", "x")],
    ["a folder with a dot segment", (c) => c.folderState(`../${id}`)],
    ["a file to delete", (c) => c.deleteFile(`${id}/versions`)],
    ["a cursor", (c) => c.listVersions(id, "next")],
    ["an expected content id", (c) => c.presignUpload(id, "x&y=1")],
    ["a session", (c) => c.revokeSession("abc")],
    ["a share", (c) => c.revokeShare("x")],
    ["a version", (c) => c.downloadVersion(id, "x")],
    ["a passkey request that is a dot segment", (c) => c.passkeyConfirmationStatus("..")],
  ])("a malformed id of %s throws the schema's error and sends nothing", async (_, call) => {
    const seen = serve(() => ({ status: 204 }));
    await expect(call(api())).rejects.toBeInstanceOf(z.ZodError);
    expect(seen).toEqual([]);
  });
});

describe("replies", () => {
  it("me with options runs on a copy carrying them", async () => {
    const seen = serve(() => ({ status: 503, json: { error: "down" } }));
    const client = new ApiClient(testBaseUrl, "t", null);
    await expect(client.me({ retries: 0 })).rejects.toEqual(new ApiError(503, "down"));
    expect(seen).toHaveLength(1);
  });

  it("a reply is validated against the method's schema", async () => {
    serve(() => ({ json: { ...folder, extra: true } }));
    await expect(api().createFolder({ name: "Docs" })).resolves.toEqual(folder);
    serve(() => ({ json: { ...folder, privacyLevel: "secret" } }));
    await expect(api().createFolder({ name: "Docs" })).rejects.toEqual(new ApiError(200, "invalid_response"));
  });

  it("getInbox resolves null for an account without an inbox, but only when signed in", async () => {
    const missing: Answer = { status: 404, json: { error: "not_found" } };
    serve(() => missing);
    await expect(api().getInbox()).resolves.toBeNull();
    await expect(api(null).getInbox()).rejects.toEqual(new ApiError(404, "not_found"));
    serve(() => ({ status: 404, json: { error: "gone" } }));
    await expect(api().getInbox()).rejects.toEqual(new ApiError(404, "gone"));
  });

  it("confirmProtectedRename asks the requester and sends nothing", async () => {
    const seen = serve(() => ({ status: 204 }));
    await expect(api("t", null).confirmProtectedRename()).rejects.toBeInstanceOf(ConfirmationCancelled);
    await expect(api("t", async () => false).confirmProtectedRename()).rejects.toBeInstanceOf(ConfirmationCancelled);
    await expect(api("t", async () => true).confirmProtectedRename()).resolves.toBeUndefined();
    expect(seen).toEqual([]);
  });

  it("restoreTrash resolves on 204 or when every item was restored", async () => {
    serve(() => ({ status: 204 }));
    await expect(api().restoreTrash({ folderIds: [id] })).resolves.toBeUndefined();
    serve(() => ({ json: { results: [{ id, kind: "folder", restored: true }] } }));
    await expect(api().restoreTrash({ folderIds: [id] })).resolves.toBeUndefined();
  });

  it("restoreTrash throws an aggregate of the items left in the trash", async () => {
    serve(() => ({
      json: {
        results: [
          { id, kind: "file", restored: true },
          { id: other, kind: "file", restored: false, error: "name_conflict" },
        ],
      },
    }));
    const failure = await api()
      .restoreTrash({ fileIds: [id, other] })
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(AggregateError);
    expect((failure as AggregateError).errors).toEqual([new ApiError(409, "name_conflict")]);
    expect(((failure as AggregateError).errors[0] as ApiError).status).toBe(409);
    serve(() => ({ json: { results: [{ id, restored: "maybe" }] } }));
    await expect(api().restoreTrash({ fileIds: [id] })).rejects.toEqual(new ApiError(200, "invalid_response"));
  });
});

describe("updateFolder inside the shell", () => {
  const sourceFiles = { userId: other, fileIds: [id] };

  // The service (source files, the parent's state, the PATCH) and the native
  // protection, logging every step in the order made.
  function service(parentLevel = "standard") {
    const log: string[] = [];
    const seen = serve((request) => {
      log.push(`${request.method} ${request.path}`);
      if (request.path.endsWith("/source-file-ids")) return { json: sourceFiles };
      if (request.method === "GET")
        return { json: { folder: { ...folder, effectivePrivacyLevel: parentLevel }, parentId: null, deleted: false } };
      return { json: folder };
    });
    shell().handle("assistant_content_protect", (args: typeof sourceFiles & { privacyLevel: string }) => {
      expect(args).toEqual({ ...sourceFiles, privacyLevel: args.privacyLevel });
      log.push(`protect ${args.privacyLevel}`);
      return null;
    });
    return { seen, log };
  }

  it.each<[string, object, string, string[]]>([
    ["raising privacy protects the content first", { privacyLevel: "private" }, "standard", [
      `GET /folders/${id}/source-file-ids`,
      "protect private",
      `PATCH /folders/${id}`,
    ]],
    ["encryption counts as vault", { encrypted: true }, "standard", [
      `GET /folders/${id}/source-file-ids`,
      "protect vault",
      `PATCH /folders/${id}`,
    ]],
    ["a standard level with no move sends the PATCH directly", { privacyLevel: "standard" }, "vault", [`PATCH /folders/${id}`]],
    ["a move under a vault parent protects at that level", { parentId: other }, "vault", [
      `GET /folders/${other}`,
      `GET /folders/${id}/source-file-ids`,
      "protect vault",
      `PATCH /folders/${id}`,
    ]],
    ["a move under a standard parent protects nothing", { parentId: other }, "standard", [
      `GET /folders/${other}`,
      `PATCH /folders/${id}`,
    ]],
  ])("%s", async (_, changes, parentLevel, order) => {
    const { log } = service(parentLevel);
    await api().updateFolder(id, changes);
    expect(log).toEqual(order);
  });

  it("a failed protection stops the change before it is sent", async () => {
    const { seen } = service();
    shell().handle("assistant_content_protect", () => {
      throw "file_io";
    });
    await expect(api().updateFolder(id, { privacyLevel: "vault" })).rejects.toEqual(new ApiError(0, "file_io"));
    expect(seen.map((request) => request.method)).toEqual(["GET"]);
  });

  it("outside the shell the PATCH is sent directly", async () => {
    setBridge(null);
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => Response.json(folder));
    vi.stubGlobal("fetch", fetchMock);
    await expect(api().updateFolder(id, { privacyLevel: "private" })).resolves.toEqual(folder);
    expect(fetchMock.mock.calls.map(([url, init]) => `${init.method} ${url}`)).toEqual([
      `PATCH ${testBaseUrl}/folders/${id}`,
    ]);
    expect(shell().calls).toEqual([]);
  });
});

describe("aiMessages", () => {
  const input: AiMessagesInput = { quality: "standard", messages: [{ role: "user", content: "Hi" }] };

  function stream(status: number) {
    shell().handle("api_stream", (args: { events: string }) => {
      const events = shell().channel(args.events);
      events.send({ type: "headers", status, headers: { "content-type": "text/event-stream" } });
      events.send(new TextEncoder().encode("event: error\n\n").buffer);
      events.send({ type: "end" });
      return null;
    });
  }

  it("streams the request with every capability, the token and the assistant's limits", async () => {
    stream(200);
    const response = await api("tok").aiMessages(input);
    expect(response.status).toBe(200);
    expect(await response.text()).toBe("event: error\n\n");
    const [call] = shell().sent("api_stream");
    expect(call!.idleTimeoutMs).toBe(90_000);
    expect(call!.request).toMatchObject({
      url: `${testBaseUrl}/ai/messages`,
      method: "POST",
      headers: { "content-type": "application/json", authorization: "Bearer tok" },
      timeoutMs: 600_000,
    });
    expect(JSON.parse(call!.request.body as string)).toEqual({
      ...input,
      capabilities: ["search_scope", "change_history", "exact_access", "read_local_text"],
    });
  });

  it("resolves with an error status as it is, once, and sends the header without a token", async () => {
    stream(500);
    const response = await api(null).aiMessages(input);
    expect(response.status).toBe(500);
    expect(shell().sent("api_stream")).toHaveLength(1);
    expect(shell().sent("api_stream")[0]!.request.headers.authorization).toMatch(/^Bearer ?$/);
  });

  it("a body the schema refuses is not sent", async () => {
    stream(200);
    const bad: AiMessagesInput = { quality: "standard", messages: [{ role: "assistant", content: "Hi" }] };
    await expect(api().aiMessages(bad)).rejects.toEqual(new ApiError(400, "invalid_request"));
    expect(shell().sent("api_stream")).toEqual([]);
  });

  it("a transport failure is a network error; the caller's abort stays its own", async () => {
    shell().handle("api_stream", () => {
      throw "invalid_request";
    });
    await expect(api().aiMessages(input)).rejects.toEqual(new ApiError(0, "network"));
    await expect(api().aiMessages(input, AbortSignal.abort("stop"))).rejects.toBe("stop");
  });
});
