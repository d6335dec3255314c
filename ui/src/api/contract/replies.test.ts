// @vitest-environment node
// Every route of the local service's cloud API answered through the page's
// own API client, which accepts a reply only when it passes the page's
// response schema; and bodies refused exactly where the page's request
// schemas would refuse them.
import { z } from "zod";
import { ApiClient } from "../client";
import {
  accountKeysBodySchema,
  completeUploadSchema,
  createFolderSchema,
  createUploadSchema,
  reserveRestoreSchema,
  reserveVersionSchema,
  restoreTrashSchema,
  updateFileSchema,
  updateFolderSchema,
  uploadPartsSchema,
} from "../requestSchemas";
import { contractFixture, rawError, refusal, sha256, text, wrappedKey } from "./testing/fixture";

const contract = contractFixture({
  accounts: [
    {
      email: "ada@example.com",
      token: "contract-replies",
      code: "246810",
      tree: [
        { folder: "Docs", children: [{ file: "a.txt", content: "alpha" }, { folder: "Inner" }] },
        { folder: "Private", privacyLevel: "private", children: [{ file: "sealed.bin", content: "ciphertext", wrappedKey }] },
        { file: "notes.txt", versions: [{ content: "one" }, { content: "two", note: "second" }] },
        { file: "old.txt", content: "gone", deleted: true },
      ],
    },
  ],
});

async function downloaded(url: string): Promise<string> {
  const response = await contract.service.fetch(url);
  expect(response.status).toBe(200);
  return response.text();
}

describe("every reply passes the page's response schemas", () => {
  it("sign-in, the session and the account", async () => {
    const { client, service } = contract;
    await expect(client.probe()).resolves.toBeUndefined();
    const anonymous = new ApiClient(service.baseUrl).withOptions({ retries: 0 });
    const challenge = await anonymous.start({ email: " ADA@example.com " });
    const signedIn = await anonymous.verify({ challengeId: challenge.challengeId, code: "246810", deviceName: "Laptop" });
    expect(signedIn).toMatchObject({ mfaRequired: false, user: { email: "ada@example.com" } });
    const session = new ApiClient(service.baseUrl, signedIn.token).withOptions({ retries: 0 });
    expect(await session.me()).toMatchObject({ id: contract.account.id, email: "ada@example.com" });
    await session.logout();
    expect(await refusal(session.me())).toEqual({ status: 401, code: "unauthorized" });

    expect(await refusal(client.accountKeys())).toEqual({ status: 404, code: "not_found" });
    const stored = await client.putAccountKeys(wrappedKey);
    await expect(client.accountKeys()).resolves.toEqual(stored);
  });

  it("folders, files, hashes, downloads and the trash", async () => {
    const { client } = contract;
    const docs = contract.id("Docs");
    const top = await client.items();
    expect(top.folder).toBeNull();
    expect(top.folders.map((f) => f.name)).toEqual(["Docs", "Private"]);
    const inDocs = await client.items(docs);
    expect(inDocs.breadcrumbs).toEqual([{ id: docs, name: "Docs" }]);

    const created = await client.createFolder({ name: "Made", parentId: docs, privacyLevel: "vault" });
    expect(created).toMatchObject({ encrypted: true, effectivePrivacyLevel: "vault" });
    await expect(client.updateFolder(created.id, { name: "Renamed" })).resolves.toMatchObject({ name: "Renamed" });
    await expect(client.folderState(created.id)).resolves.toMatchObject({ parentId: docs, deleted: false });
    await expect(client.folderSourceFileIds(docs)).resolves.toEqual({
      userId: contract.account.id,
      fileIds: [contract.id("Docs/a.txt")],
    });

    const fileId = contract.id("Docs/a.txt");
    await expect(client.updateFile(fileId, { description: "the first letter" })).resolves.toMatchObject({
      description: "the first letter",
    });
    await expect(client.fileState(fileId)).resolves.toMatchObject({ folderId: docs, deleted: false });
    const hash = await sha256(text("alpha"));
    await expect(client.lookupHashes([hash])).resolves.toEqual({
      matches: [{ sha256: hash, files: [{ id: fileId, name: "a.txt", folderId: docs, path: "Docs/a.txt" }]}],
    });

    const plain = await client.download(fileId);
    expect(await downloaded(plain.url)).toBe("alpha");
    const sealed = await client.download(contract.id("Private/sealed.bin"));
    expect(sealed).toMatchObject({ encrypted: true, wrappedKey });
    expect(await downloaded(sealed.url)).toBe("ciphertext");

    await client.deleteFile(fileId);
    await client.deleteFolder(created.id);
    const trash = await client.trash();
    expect(trash.summary).toEqual({ items: 3, files: 2, bytes: "alpha".length + "gone".length });
    await expect(client.restoreTrash({ fileIds: [fileId] })).resolves.toBeUndefined();
    const left = await client.trash();
    const seen = { expectedItems: left.summary!.items, expectedBytes: left.summary!.bytes };
    await expect(client.emptyTrash(seen)).resolves.toEqual({ items: 2, files: 1, bytes: "gone".length });
    await expect(client.trash()).resolves.toMatchObject({ folders: [], files: [] });
  });

  it("versions and the trash of versions", async () => {
    const { client } = contract;
    const fileId = contract.id("notes.txt");
    const [first, second] = contract.account.versions["notes.txt"]!;
    const listed = await client.listVersions(fileId);
    expect(listed.versions.map((v) => [v.number, v.current, v.note])).toEqual([
      [2, true, "second"],
      [1, false, null],
    ]);
    const old = await client.downloadVersion(fileId, first!);
    expect(old).toMatchObject({ fileName: "notes.txt", number: 1, size: 3, encrypted: false });
    expect(await downloaded(old.url)).toBe("one");

    const same = { expectedCurrentVersionId: second!, size: 3, encrypted: false, sha256: await sha256(text("two")) };
    await expect(client.reserveVersion(fileId, { requestId: crypto.randomUUID(), ...same })).resolves.toMatchObject({
      status: "unchanged",
    });
    await expect(client.deleteVersion(fileId, first!)).resolves.toMatchObject({ trashedFile: false });
    const trashed = await client.listTrashedVersions();
    expect(trashed.versions.map((v) => [v.id, v.fileName])).toEqual([[first, "notes.txt"]]);
  });

  it("the road of one upload, single and in parts", async () => {
    const { client } = contract;
    await contract.service.control("POST", "/settings", { partSize: 64 * 1024 * 1024 });
    const docs = contract.id("Docs");
    const bytes = text("a new file");
    const target = await client.createUpload({ name: "new.txt", encrypted: false, size: bytes.length, folderId: docs });
    if (target.method !== "single") throw new Error("expected a single body");
    expect(target.headers).toEqual({ "If-None-Match": "*" });
    await expect(client.uploadState(target.fileId, target.contentId)).resolves.toEqual({ status: "pending" });
    await client.renewUpload(target.fileId, target.contentId);
    expect((await contract.put(target.url, bytes, target.headers)).status).toBe(200);
    // Sent again after a lost answer, the body finds the object stored.
    expect((await contract.put(target.url, bytes, target.headers)).status).toBe(412);
    const file = await client.completeUpload(target.fileId, null, null, target.contentId);
    expect(file).toMatchObject({ name: "new.txt", size: bytes.length, versionCount: 1, encrypted: false });
    await expect(client.completeUpload(target.fileId, null, null, target.contentId)).resolves.toEqual(file);

    const sealed = await client.reserveUpload({
      name: "big.bin",
      encrypted: true,
      size: 200 * 1024 * 1024,
      folderId: contract.id("Private"),
    });
    expect(sealed).toMatchObject({ method: "multipart", encrypted: true, partCount: 4 });
    const presigned = await client.presignUpload(sealed.fileId, sealed.contentId);
    expect(presigned).toEqual(sealed);
    const parts = await client.uploadParts(sealed.fileId, [1, 2, 3, 4], sealed.contentId);
    expect(parts.parts.map((part) => part.partNumber)).toEqual([1, 2, 3, 4]);
    const withoutKey = client.completeUpload(sealed.fileId, [{ partNumber: 1, etag: '"x"' }], null, sealed.contentId);
    expect(await refusal(withoutKey)).toEqual({ status: 400, code: "wrapped_key_required" });
    await client.abortUpload(sealed.fileId, sealed.contentId);
    expect(await refusal(client.uploadState(sealed.fileId, sealed.contentId))).toEqual({ status: 404, code: "not_found" });
  });
});

describe("a strict body with a key the page would never send", () => {
  it("is refused with invalid_request and changes nothing", async () => {
    const fileId = contract.id("notes.txt");
    const [first, second] = contract.account.versions["notes.txt"]!;
    const folderId = contract.id("Docs");
    const requestId = crypto.randomUUID();
    const version = { requestId, expectedCurrentVersionId: second!, size: 3, encrypted: false };
    const cases: { route: string; schema: z.ZodType; body: Record<string, unknown> }[] = [
      { route: "PUT /account/keys", schema: accountKeysBodySchema, body: { wrappedMasterKey: wrappedKey } },
      { route: "POST /folders", schema: createFolderSchema, body: { name: "New", parentId: folderId } },
      { route: `PATCH /folders/${folderId}`, schema: updateFolderSchema, body: { name: "Renamed" } },
      { route: `PATCH /files/${fileId}`, schema: updateFileSchema, body: { description: "text" } },
      { route: "POST /trash/restore", schema: restoreTrashSchema, body: { fileIds: [fileId] } },
      {
        route: "POST /uploads?reserve=1",
        schema: createUploadSchema,
        body: { requestId, name: "x.txt", encrypted: false, size: 1 },
      },
      { route: `POST /uploads/${fileId}/parts`, schema: uploadPartsSchema, body: { partNumbers: [1] } },
      { route: `POST /uploads/${fileId}/complete`, schema: completeUploadSchema, body: {} },
      { route: `POST /uploads/${fileId}/presign`, schema: z.strictObject({}), body: {} },
      { route: `POST /files/${fileId}/versions?reserve=1`, schema: reserveVersionSchema, body: version },
      {
        route: `POST /files/${fileId}/versions/${first}/restore?reserve=1`,
        schema: reserveRestoreSchema,
        body: version,
      },
    ];
    // The records as kept, apart from the clock.
    const records = async () => ({ ...(await contract.state()), now: null });
    const before = await records();
    for (const { route, schema, body } of cases) {
      const extended = { ...body, unexpected: true };
      // The page sends the body and never the extended one.
      expect(schema.safeParse(body).success, route).toBe(true);
      expect(schema.safeParse(extended).success, route).toBe(false);
      const [method, path] = route.split(" ") as [string, string];
      expect(rawError(await contract.raw(method, path, extended)), route).toEqual({ status: 400, code: "invalid_request" });
    }
    expect(await records()).toEqual(before);
  });
});
