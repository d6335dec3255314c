import { describe, expect, it } from "vitest";
import type { z } from "zod";
import { aiMessagesRequestSchema, aiUsageSchema } from "./assistantSchemas";
import { validateBody } from "./core";
import { ApiError } from "./errors";
import {
  allowedSendersSchema,
  backupCodeSchema,
  idSchema,
  itemNameSchema,
  passkeyCodeSchema,
  shareIdSchema,
  wrappedKeySchema,
} from "./fields";
import {
  completeUploadSchema,
  createFolderSchema,
  createShareSchema,
  createUploadRequestSchema,
  emptyTrashSchema,
  mfaCodeSchema,
  reserveRestoreSchema,
  restoreTrashSchema,
  signInStartSchema,
  stepUpSchema,
  updateFileSchema,
  updateInboxSchema,
  uploadPartsSchema,
} from "./requestSchemas";
import {
  downloadTargetSchema,
  folderSchema,
  passkeyRequestSchema,
  presignedPartsSchema,
  uploadTargetSchema,
  inboxSchema,
  reservedUploadSchema,
  searchResultsSchema,
  uploadRequestSchema,
  versionDownloadSchema,
  versionReservationSchema,
  versionSchema,
} from "./responseSchemas";
import { fileReply, uploadRequestReply } from "./testing/replies";

const id = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
const otherId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const wrappedKey = `v1.${"A".repeat(96)}`;

function fits(schema: z.ZodType, value: unknown): boolean {
  return schema.safeParse(value).success;
}

// The code validateBody gives, or the output when the body passes.
function sent(schema: z.ZodType, body: unknown): unknown {
  try {
    return validateBody(schema, body);
  } catch (error) {
    return (error as ApiError).code;
  }
}

describe("shared field rules", () => {
  it.each<[string, boolean]>([
    [id, true],
    [id.toUpperCase(), true],
    ["00000000-0000-0000-0000-000000000000", true],
    ["ffffffff-ffff-ffff-ffff-ffffffffffff", true],
    ["FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false],
    ["3f1c2a4e-5b6d-0e7f-8a9b-0c1d2e3f4a5b", false],
    ["3f1c2a4e-5b6d-9e7f-8a9b-0c1d2e3f4a5b", false],
    ["3f1c2a4e-5b6d-4e7f-ca9b-0c1d2e3f4a5b", false],
    ["3f1c2a4e5b6d4e7f8a9b0c1d2e3f4a5b", false],
    ["../3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", false],
  ])("id %s: %s", (value, valid) => {
    expect(fits(idSchema, value)).toBe(valid);
  });

  it.each<[string, string, string | null]>([
    ["a decomposed accent is sent composed", "cafe\u0301", "caf\u00e9"],
    ["255 emoji (510 code units) pass", "😀".repeat(255), "😀".repeat(255)],
    ["256 letters fail", "a".repeat(256), null],
    ["three spaces fail", "   ", null],
    ["surrounding spaces are kept", " a ", " a "],
    ["a right-to-left override fails", "abc\u202Etxt.exe", null],
    ["a line feed fails", "a\nb", null],
    ["a slash fails", "a/b", null],
    ["a dot fails", ".", null],
    ["two dots fail", "..", null],
    ["three dots pass", "...", "..."],
  ])("item name: %s", (_, name, output) => {
    const result = itemNameSchema.safeParse(name);
    expect(result.success ? result.data : null).toBe(output);
    if (!result.success) expect(result.error.issues.map((issue) => issue.message)).toEqual(["invalid_name"]);
  });

  it("addresses differing only in case and spaces are kept once, in order", () => {
    expect(allowedSendersSchema.parse([" Ann@Example.com", "bob@example.com", "ann@example.COM "])).toEqual([
      "ann@example.com",
      "bob@example.com",
    ]);
    expect(fits(allowedSendersSchema, [])).toBe(false);
    expect(fits(allowedSendersSchema, ["not an address"])).toBe(false);
  });

  it("a backup code in capitals with a hyphen is sent lower-cased without it", () => {
    expect(backupCodeSchema.parse("ABCD-EFGH")).toBe("abcdefgh");
    expect(fits(backupCodeSchema, "abcdefgi")).toBe(false);
  });

  it.each<[z.ZodType, string, boolean]>([
    [wrappedKeySchema, wrappedKey, true],
    [wrappedKeySchema, `v1.${"A".repeat(95)}`, false],
    [wrappedKeySchema, `v2.${"A".repeat(96)}`, false],
    [passkeyCodeSchema, `${"a".repeat(42)}w`, true],
    [passkeyCodeSchema, `${"a".repeat(42)}b`, false],
    [shareIdSchema, `${"a".repeat(21)}Q`, true],
    [shareIdSchema, `${"a".repeat(21)}B`, false],
  ])("%#: %s fits: %s", (schema, value, valid) => {
    expect(fits(schema, value)).toBe(valid);
  });
});

describe("request schemas", () => {
  const upload = { expectedCurrentVersionId: otherId, requestId: id, size: 1, encrypted: true };

  it.each<[string, z.ZodType, unknown, unknown]>([
    ["a share without a lifetime lasts 168 h", createShareSchema, { fileId: id, mode: "link" }, { fileId: id, mode: "link", expiresInHours: 168 }],
    ["a share of 721 h", createShareSchema, { fileId: id, mode: "link", expiresInHours: 721 }, "invalid_request"],
    ["a share password of 7 characters", createShareSchema, { fileId: id, mode: "send", password: "1234567" }, "invalid_request"],
    ["maxBytes 999,999", createUploadRequestSchema, { folderId: null, title: "T", maxBytes: 999_999 }, "invalid_request"],
    ["maxBytes 1,000,000", createUploadRequestSchema, { folderId: null, title: " T ", maxBytes: 1_000_000 }, { folderId: null, title: "T", maxBytes: 1_000_000, expiresInDays: 14 }],
    ["the same part number twice", uploadPartsSchema, { partNumbers: [1, 1] }, "invalid_request"],
    ["101 part numbers", uploadPartsSchema, { partNumbers: Array.from({ length: 101 }, (_, n) => n + 1) }, "invalid_request"],
    ["part number 10,001", uploadPartsSchema, { partNumbers: [10_001] }, "invalid_request"],
    ["two empty trash lists", restoreTrashSchema, { fileIds: [], folderIds: [] }, "invalid_request"],
    ["one folder to restore", restoreTrashSchema, { folderIds: [id] }, { folderIds: [id] }],
    ["an extra key when emptying the trash", emptyTrashSchema, { expectedItems: 1, expectedBytes: 2, x: 1 }, { expectedItems: 1, expectedBytes: 2 }],
    ["an extra key on a new folder", createFolderSchema, { name: "a", color: "red" }, "invalid_request"],
    ["a restore reservation with a hash", reserveRestoreSchema, { ...upload, sha256: "a".repeat(64) }, "invalid_request"],
    ["a restore reservation", reserveRestoreSchema, upload, upload],
    ["an inbox change of nothing", updateInboxSchema, {}, "invalid_request"],
    ["an inbox change of the folder to none", updateInboxSchema, { folderId: null }, { folderId: null }],
    ["a description with U+0002", updateFileSchema, { description: "a\u0002" }, "invalid_request"],
    ["a description cleared", updateFileSchema, { description: null }, { description: null }],
    ["an etag with a line feed", completeUploadSchema, { parts: [{ partNumber: 1, etag: "a\nb" }] }, "invalid_request"],
    ["a completion with its key", completeUploadSchema, { wrappedKey }, { wrappedKey }],
    ["an mfa backup code", mfaCodeSchema, { code: "ABCD EFGH" }, { code: "abcdefgh" }],
    ["an mfa six-digit code", mfaCodeSchema, { code: "123456" }, { code: "123456" }],
    ["a step-up by e-mail", stepUpSchema, { method: "email", challengeId: id, code: "123456" }, { method: "email", challengeId: id, code: "123456" }],
    ["a step-up by code with a challenge", stepUpSchema, { method: "totp", challengeId: id, code: "123456" }, "invalid_request"],
  ])("%s", (_, schema, body, expected) => {
    expect(sent(schema, body)).toEqual(expected);
  });

  it("sign-in start normalises the address and keeps unknown keys out", () => {
    expect(signInStartSchema.parse({ email: " Ann@Example.COM ", extra: 1 })).toEqual({ email: "ann@example.com" });
    expect(() => signInStartSchema.parse({ email: "nope" })).toThrow();
  });
});

describe("response schemas", () => {
  const folder = {
    privacyLevel: "private",
    effectivePrivacyLevel: "vault",
    id,
    name: "Docs",
    encrypted: false,
    protected: true,
  };
  const version = {
    id,
    fileId: otherId,
    number: 1,
    current: true,
    status: "ready",
    size: 0,
    privacyLevel: "standard",
    processingAllowed: true,
    createdAt: 1,
    deviceName: null,
    note: null,
    lockedUntil: null,
    deletedAt: null,
    purgeAt: null,
  };
  const download = { contentId: id, url: "https://storage.test/x", expiresAt: 1, encrypted: false };

  it("drops an extra key from a folder but refuses one on a version", () => {
    expect(folderSchema.parse({ ...folder, extra: 1 })).toEqual(folder);
    expect(fits(versionSchema, version)).toBe(true);
    expect(fits(versionSchema, { ...version, extra: 1 })).toBe(false);
  });

  it("a single-body reservation keeps only its ids even when it carries a URL", () => {
    const reply = { fileId: id, contentId: otherId, method: "single", encrypted: true, url: "https://s.test/", expiresAt: 5 };
    expect(reservedUploadSchema.parse(reply)).toEqual({ fileId: id, contentId: otherId, method: "single", encrypted: true });
    const multipart = { fileId: id, contentId: otherId, method: "multipart", encrypted: false, partSize: 5, partCount: 2 };
    expect(reservedUploadSchema.parse(multipart)).toEqual(multipart);
  });

  it("an encrypted download needs its wrapped key", () => {
    expect(fits(downloadTargetSchema, { ...download, encrypted: true })).toBe(false);
    expect(fits(downloadTargetSchema, { ...download, encrypted: true, wrappedKey })).toBe(true);
    expect(fits(downloadTargetSchema, { ...download, url: "/relative" })).toBe(false);
  });

  describe("URLs opened in the browser or handed to the transfers are https", () => {
    const single = { fileId: id, contentId: otherId, method: "single", encrypted: false, url: "", expiresAt: 1 };
    const parts = (url: string) => ({ parts: [{ partNumber: 1, url }], expiresAt: 1 });
    const passkey = (url: string) => ({ requestId: "r1", url, expiresAt: 1 });
    const cases: [string, z.ZodType, (url: string) => unknown][] = [
      ["a single upload's target", uploadTargetSchema, (url) => ({ ...single, url })],
      ["a part's target", presignedPartsSchema, parts],
      ["a download", downloadTargetSchema, (url) => ({ ...download, url })],
      ["an encrypted download", downloadTargetSchema, (url) => ({ ...download, encrypted: true, wrappedKey, url })],
      ["a version download", versionDownloadSchema, (url) => ({ ...download, url, fileName: "a", size: 1, number: 1 })],
      ["a passkey confirmation page", passkeyRequestSchema, passkey],
    ];
    it.each(cases)("%s", (_, schema, reply) => {
      expect(fits(schema, reply("https://storage.test/x?sig=1"))).toBe(true);
      for (const url of ["http://storage.test/x", "file:///etc/passwd", "javascript:alert(1)", "velun://x", "/x"]) {
        expect(fits(schema, reply(url)), url).toBe(false);
      }
    });
  });

  it("a version download keeps the keys of both its shapes", () => {
    const reply = { ...download, fileName: "a.txt", size: 3, number: 2, extra: true };
    expect(versionDownloadSchema.parse(reply)).toEqual({ ...download, fileName: "a.txt", size: 3, number: 2 });
    expect(fits(versionDownloadSchema, download)).toBe(false);
  });

  it("each form of a version reservation is strict", () => {
    const upload = { fileId: id, contentId: otherId, method: "single", encrypted: false };
    expect(fits(versionReservationSchema, { status: "pending", upload, version })).toBe(true);
    expect(fits(versionReservationSchema, { status: "pending", upload, version, extra: 1 })).toBe(false);
  });

  it("an inbox with no allowed senders is invalid", () => {
    const inbox = { address: "in@velun.test", enabled: true, folderId: null, allowedSenders: ["a@b.test"], recent: [] };
    expect(fits(inboxSchema, inbox)).toBe(true);
    expect(fits(inboxSchema, { ...inbox, allowedSenders: [] })).toBe(false);
  });

  it("an upload request without completed counts has 0 of each", () => {
    const request = uploadRequestReply;
    expect(uploadRequestSchema.parse(request)).toMatchObject({ completedFiles: 0, completedBytes: 0 });
  });

  it("a file search result needs its snippet", () => {
    const file = fileReply;
    const result = { type: "file", file, path: "/a" };
    expect(fits(searchResultsSchema, { results: [result] })).toBe(false);
    expect(fits(searchResultsSchema, { results: [{ ...result, snippet: { text: "a", highlights: [[0, 1]] } }] })).toBe(true);
  });
});

describe("assistant schemas", () => {
  const ask = { role: "user", content: "Hello" };
  const answer = { role: "assistant", content: [{ type: "tool_use", id: "t1", name: "search", input: {} }] };
  const toolResult = { role: "user", content: [{ type: "tool_result", tool_use_id: "t1", content: "found" }] };

  it.each<[string, unknown, boolean]>([
    ["a conversation from the user to the user", { quality: "high", messages: [ask, answer, toolResult] }, true],
    ["one ending with the assistant", { quality: "high", messages: [ask, answer] }, false],
    ["a cache_control anywhere", { quality: "standard", messages: [{ role: "user", content: [{ type: "text", text: "a", cache_control: {} }] }] }, false],
    ["an unknown key", { quality: "standard", messages: [ask], temperature: 1 }, false],
    ["no messages", { quality: "standard", messages: [] }, false],
    ["a helper context", { quality: "standard", messages: [ask], appContext: { mode: "helper" } }, true],
  ])("%s: %s", (_, body, valid) => {
    expect(fits(aiMessagesRequestSchema, body)).toBe(valid);
  });

  it("the model's own blocks are kept as received", () => {
    const parsed = aiMessagesRequestSchema.parse({ quality: "standard", messages: [ask, answer, toolResult] });
    expect(parsed.messages[1]).toEqual(answer);
  });

  it("usage months run 01 to 12", () => {
    const usage = { estimated: false, requests: 1, costMicroUsd: 2 };
    expect(fits(aiUsageSchema, { ...usage, month: "2025-12" })).toBe(true);
    expect(fits(aiUsageSchema, { ...usage, month: "2025-13" })).toBe(false);
  });
});
