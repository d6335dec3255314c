import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/errors";
import { shareHost } from "../../api/config";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { createShareLink, onShareCreated } from "./createShareLink";
import { contentId, fakeSharingClient, fileKey, uuid, wrappedKey } from "./testing/fakeSharingClient";

withFakeShell();

const userId = uuid();
const fileId = uuid();

function encryptedSetup(key = fileKey) {
  const client = fakeSharingClient({ encrypted: true });
  shell().handle("share_file_key", () => key);
  return client;
}

async function rejection(promise: Promise<unknown>): Promise<ApiError> {
  const error = await promise.then(
    () => null,
    (failure: unknown) => failure,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

describe("createShareLink", () => {
  afterEach(() => vi.restoreAllMocks());

  it("puts an encrypted file's key into the fragment and nothing into a plain file's link", async () => {
    const client = encryptedSetup();
    const result = await createShareLink(client, userId, { fileId, mode: "link" });
    expect(result.url).toMatch(new RegExp(`^https://${shareHost}/s/[A-Za-z0-9_-]{22}#key=[A-Za-z0-9_-]{43}$`));
    expect(result.url.endsWith(`#key=${fileKey}`)).toBe(true);
    expect(shell().sent("share_file_key")).toEqual([{ userId, contentId, wrappedKey }]);
    expect(client.createShare).toHaveBeenCalledWith(expect.objectContaining({ fileId, expectedContentId: contentId }));

    const plain = fakeSharingClient();
    const plainResult = await createShareLink(plain, userId, { fileId, mode: "link" });
    expect(new URL(plainResult.url).hash).toBe("");
    expect(plainResult.url).not.toContain("#");
    expect(shell().sent("share_file_key")).toHaveLength(1);
  });

  it("refuses a malformed key before any link exists", async () => {
    for (const key of [`${"k".repeat(42)}B`, "k".repeat(43).replace(/k$/, "+"), "short", `${fileKey}A`]) {
      const client = encryptedSetup(key);
      const error = await rejection(createShareLink(client, userId, { fileId, mode: "link" }));
      expect([error.status, error.code]).toEqual([0, "crypto_failed"]);
      expect(client.createShare).not.toHaveBeenCalled();
    }
  });

  it("tries once more when the content changed, and only once", async () => {
    const client = encryptedSetup();
    client.createShare.mockRejectedValueOnce(new ApiError(409, "share_content_changed"));
    const result = await createShareLink(client, userId, { fileId, mode: "link" });
    expect(result.url).toContain("#key=");
    expect(client.download).toHaveBeenCalledTimes(2);

    const stubborn = encryptedSetup();
    stubborn.createShare.mockRejectedValue(new ApiError(409, "share_content_changed"));
    const error = await rejection(createShareLink(stubborn, userId, { fileId, mode: "link" }));
    expect(error.code).toBe("share_content_changed");
    expect(stubborn.createShare).toHaveBeenCalledTimes(2);

    const other = fakeSharingClient();
    other.createShare.mockRejectedValue(new ApiError(409, "too_many_shares"));
    expect((await rejection(createShareLink(other, userId, { fileId, mode: "link" }))).code).toBe("too_many_shares");
    expect(other.createShare).toHaveBeenCalledTimes(1);
  });

  it("revokes every link that is not the expected share link before failing", async () => {
    const bad = (id: string) => [
      `https://${shareHost}/s/${id}?x=1`,
      `https://${shareHost}/s/${id}?`,
      `https://${shareHost}/s/${id}#key=abc`,
      `https://evil.example/s/${id}`,
      `https://${shareHost}.evil.example/s/${id}`,
      `https://${shareHost}:8443/s/${id}`,
      `https://user@${shareHost}/s/${id}`,
      `https://user:pass@${shareHost}/s/${id}`,
      `http://${shareHost}/s/${id}`,
      `https://${shareHost}/u/${id}`,
      `https://${shareHost}/s/${id}/`,
      `https://${shareHost}/s/other`,
      "not a url",
      // Text the parser tidies away, which a copied link would keep.
      `https://${shareHost}/s/${id} `,
      `https://${shareHost}/s/${id}\n`,
      ` https://${shareHost}/s/${id}`,
      `https://${shareHost}/s/\t${id}`,
      `https:\\\\${shareHost}\\s\\${id}`,
      `HTTPS://${shareHost.toUpperCase()}/s/${id}`,
    ];
    for (let index = 0; index < bad(".").length; index += 1) {
      const client = fakeSharingClient();
      const create = client.createShare.getMockImplementation()!;
      client.createShare.mockImplementationOnce(async (input) => {
        const made = await create(input);
        return { ...made, url: bad(made.id)[index]! };
      });
      const error = await rejection(createShareLink(client, userId, { fileId, mode: "link" }));
      expect([error.status, error.code]).toEqual([0, "invalid_response"]);
      expect(client.revokeShare).toHaveBeenCalledWith(client.shares[0]!.publicRef);
      expect(client.shares[0]!.state).toBe("revoked");
    }
  });

  it("revokes a link whose encryption differs from the file's", async () => {
    const client = fakeSharingClient();
    const create = client.createShare.getMockImplementation()!;
    client.createShare.mockImplementationOnce(async (input) => ({ ...(await create(input)), encrypted: true }));
    const error = await rejection(createShareLink(client, userId, { fileId, mode: "link" }));
    expect([error.status, error.code]).toEqual([409, "invalid_response"]);
    expect(client.shares[0]!.state).toBe("revoked");
  });

  it("refuses a request the schema refuses without asking anything", async () => {
    const client = fakeSharingClient();
    for (const request of [
      { fileId, mode: "link" as const, password: "7 chars" },
      { fileId, mode: "link" as const, expiresInHours: 721 },
      { fileId, mode: "link" as const, maxDownloads: 0 },
    ]) {
      expect((await rejection(createShareLink(client, userId, request))).code).toBe("invalid_request");
    }
    expect(client.download).not.toHaveBeenCalled();
  });

  it("tells the listeners registered at the start that are still registered", async () => {
    const client = fakeSharingClient();
    const seen: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const removeFirst = onShareCreated(userId, () => {
      seen.push("first");
      throw new Error("broken listener");
    });
    const removeSecond = onShareCreated(userId, (created) => seen.push(`second ${created.fileName}`));
    const removeGone = onShareCreated(userId, () => seen.push("gone"));
    const removeOther = onShareCreated(uuid(), () => seen.push("other user"));
    let removeLate: () => void = () => {};
    client.download.mockImplementationOnce(async () => {
      removeGone();
      removeLate = onShareCreated(userId, () => seen.push("late"));
      return { url: "https://storage.example/o", expiresAt: Date.now() + 1000, encrypted: false, contentId };
    });
    await createShareLink(client, userId, { fileId, mode: "link" }, "report.pdf");
    expect(seen).toEqual(["first", "second report.pdf"]);
    expect(error).toHaveBeenCalledWith("Nie udało się wyświetlić utworzonego linku.", expect.any(Error));
    for (const remove of [removeFirst, removeSecond, removeOther, removeLate]) remove();
  });

  it("stops between the steps once aborted", async () => {
    const client = fakeSharingClient();
    const controller = new AbortController();
    client.download.mockImplementationOnce(async () => {
      controller.abort();
      return { url: "https://storage.example/o", expiresAt: Date.now() + 1000, encrypted: false, contentId };
    });
    await expect(createShareLink(client, userId, { fileId, mode: "link" }, undefined, controller.signal)).rejects.toThrow();
    expect(client.createShare).not.toHaveBeenCalled();
  });
});
