// @vitest-environment node
// The road of one upload, spoken by the page's own API client to the local
// service: repeated reservations, names compared after NFC, the content
// guard, completions that storage does not back, and a completion whose
// answer was lost. Every reply the client accepts has passed the page's
// response schemas.
import { contractFixture, rawError, refusal, sha256, text } from "./testing/fixture";

const contract = contractFixture({
  accounts: [
    {
      email: "ada@example.com",
      token: "contract-uploads",
      tree: [
        { folder: "Docs", children: [{ file: "Café.txt", content: "old" }] },
        { folder: "Private", privacyLevel: "private" },
        { file: "notes.txt", versions: [{ content: "one" }, { content: "two" }] },
      ],
    },
  ],
});

const singleLimit = 104_857_600;

// A new file of `bytes` in Docs, reserved with a fresh request id.
function newFile(name: string, bytes: Uint8Array<ArrayBuffer>) {
  return { requestId: crypto.randomUUID(), name, encrypted: false, size: bytes.length, folderId: contract.id("Docs") };
}

// Reserves, presigns and stores a single body; the reservation.
async function storedSingle(name: string, bytes: Uint8Array<ArrayBuffer>) {
  const { client } = contract;
  const reservation = await client.reserveUpload({ ...newFile(name, bytes), sha256: await sha256(bytes) });
  const target = await client.presignUpload(reservation.fileId, reservation.contentId);
  if (target.method !== "single") throw new Error("expected a single body");
  expect((await contract.put(target.url, bytes, target.headers)).status).toBe(200);
  return reservation;
}

describe("reservations", () => {
  it("repeated with its request id answers the same ids and holds one reservation", async () => {
    const { client } = contract;
    const input = newFile("report.pdf", text("hello"));
    const first = await client.reserveUpload(input);
    const again = await client.reserveUpload(input);
    expect(again).toEqual(first);
    // The form that carries the presigned URL repeats the same reservation.
    const target = await client.createUpload(input);
    expect(target).toMatchObject({ fileId: first.fileId, contentId: first.contentId, method: "single" });
    const state = await contract.state();
    expect(state.reservations.map((r: { contentId: string }) => r.contentId)).toEqual([first.contentId]);
  });

  it("is a name conflict for another request whose name is equal after NFC", async () => {
    const { client } = contract;
    const pending = await client.reserveUpload(newFile("Résumé.txt", text("cv")));
    expect(pending.method).toBe("single");
    const docs = contract.id("Docs");
    const body = (name: string) => ({ requestId: crypto.randomUUID(), name, encrypted: false, size: 1, folderId: docs });
    const cases = [
      { why: "a stored file, the name sent decomposed", name: "Cafe\u0301.txt" },
      { why: "a pending upload, the name sent decomposed", name: "Re\u0301sume\u0301.txt" },
    ];
    for (const { why, name } of cases) {
      // As sent by another client: the service composes the name itself.
      expect(rawError(await contract.raw("POST", "/uploads?reserve=1", body(name))), why).toEqual({
        status: 409,
        code: "name_conflict",
      });
      // As the page sends it: composed before it leaves.
      expect(await refusal(client.reserveUpload(body(name))), why).toEqual({ status: 409, code: "name_conflict" });
    }
    // Case is kept: a name that differs only in case is another name.
    await expect(client.reserveUpload(body("café.txt"))).resolves.toMatchObject({ method: "single" });
  });
});

describe("the content guard", () => {
  it("names superseded content: every upload route answers version_conflict", async () => {
    const { client } = contract;
    const fileId = contract.id("notes.txt");
    const [firstVersion, current] = contract.account.versions["notes.txt"]!;
    const bytes = text("three");
    const reserve = () =>
      client.reserveVersion(fileId, {
        requestId: crypto.randomUUID(),
        expectedCurrentVersionId: current!,
        size: bytes.length,
        encrypted: false,
      });
    const winner = await reserve();
    const loser = await reserve();
    if (winner.status !== "pending" || loser.status !== "pending") throw new Error("expected pending versions");
    const target = await client.presignUpload(fileId, winner.upload.contentId);
    if (target.method !== "single") throw new Error("expected a single body");
    await contract.put(target.url, bytes, target.headers);
    const file = await client.completeUpload(fileId, null, null, winner.upload.contentId);
    expect(file.currentVersionId).toBe(winner.upload.contentId);

    // The other pending version was reserved against a version that is no
    // longer current; the first version was superseded long ago.
    for (const [why, guard] of [
      ["a version dropped when another completed", loser.upload.contentId],
      ["a version superseded by later ones", firstVersion!],
    ] as const) {
      const routes = [
        ["uploadState", () => client.uploadState(fileId, guard)],
        ["presignUpload", () => client.presignUpload(fileId, guard)],
        ["renewUpload", () => client.renewUpload(fileId, guard)],
        ["uploadParts", () => client.uploadParts(fileId, [1], guard)],
        ["completeUpload", () => client.completeUpload(fileId, null, null, guard)],
      ] as const;
      for (const [route, call] of routes) {
        expect(await refusal(call()), `${route}: ${why}`).toEqual({ status: 409, code: "version_conflict" });
      }
    }
    // The content that is current counts as complete.
    await expect(client.uploadState(fileId, winner.upload.contentId)).resolves.toEqual({ status: "ready", file });
  });
});

describe("completion", () => {
  it("is refused while storage does not hold the reserved content, and the upload stays pending", async () => {
    const { client } = contract;
    await contract.service.control("POST", "/settings", { partSize: 1024 * 1024 });
    const docs = contract.id("Docs");

    // A multipart upload of 100 MiB and one byte: 101 parts of 1 MiB, the
    // last one a single byte. Only part 1 is ever sent.
    const multipart = await client.reserveUpload({
      requestId: crypto.randomUUID(),
      name: "big.bin",
      encrypted: false,
      size: singleLimit + 1,
      folderId: docs,
    });
    if (multipart.method !== "multipart") throw new Error("expected a multipart upload");
    expect(multipart).toMatchObject({ partSize: 1024 * 1024, partCount: 101 });
    const [part] = (await client.uploadParts(multipart.fileId, [1], multipart.contentId)).parts;
    const partBytes = new Uint8Array(multipart.partSize).fill(7);
    const short = await contract.put(part!.url, partBytes.subarray(0, 1000));
    expect(short.status).toBe(200);
    const shortEtag = short.etag!;

    const empty = await client.reserveUpload(newFile("empty.txt", text("hello")));
    const truncated = await client.reserveUpload(newFile("truncated.txt", text("hello")));
    const target = await client.presignUpload(truncated.fileId, truncated.contentId);
    if (target.method !== "single") throw new Error("expected a single body");
    expect((await contract.put(target.url, text("hel"), target.headers)).status).toBe(200);

    type Part = { partNumber: number; etag: string };
    const complete = (upload: { fileId: string; contentId: string }, parts: Part[] | null) =>
      client.completeUpload(upload.fileId, parts, null, upload.contentId);
    const cases = [
      { why: "single body never stored", upload: empty, parts: null, code: "upload_incomplete" },
      { why: "single body shorter than reserved", upload: truncated, parts: null, code: "size_mismatch" },
      {
        why: "a part shorter than the part size",
        upload: multipart,
        parts: [{ partNumber: 1, etag: shortEtag }],
        code: "size_mismatch",
      },
    ];
    for (const { why, upload, parts, code } of cases) {
      expect(await refusal(complete(upload, parts)), why).toEqual({ status: 409, code });
      expect(await client.uploadState(upload.fileId, upload.contentId), why).toEqual({ status: "pending" });
    }

    // Part 1 whole now: a part that was never sent, and an ETag other than
    // the one storage gave.
    const whole = await contract.put(part!.url, partBytes);
    const etag = whole.etag!;
    for (const { why, parts, code } of [
      { why: "a part missing", parts: [{ partNumber: 1, etag }, { partNumber: 2, etag }], code: "upload_incomplete" },
      { why: "a wrong ETag", parts: [{ partNumber: 1, etag: `"${"0".repeat(32)}"` }], code: "etag_mismatch" },
      { why: "the short part's ETag", parts: [{ partNumber: 1, etag: shortEtag }], code: "etag_mismatch" },
    ]) {
      expect(await refusal(complete(multipart, parts)), why).toEqual({ status: 409, code });
      expect(await client.uploadState(multipart.fileId, multipart.contentId), why).toEqual({ status: "pending" });
    }

    // None of them became a file.
    const listed = await client.items(docs);
    expect(listed.files.map((file) => file.name)).toEqual(["Café.txt"]);
  });

  it("applied with its answer lost reads back as ready with the file", async () => {
    const { client } = contract;
    const bytes = text("kept once");
    const reservation = await storedSingle("lost-answer.txt", bytes);
    const path = `/uploads/${reservation.fileId}/complete`;
    await contract.service.control("POST", "/faults", { method: "POST", path, drop: "after", times: 1 });

    // The client learns of the lost answer and reads the upload's state
    // instead of completing again.
    const file = await client.completeUpload(reservation.fileId, null, null, reservation.contentId);
    expect(file).toMatchObject({ id: reservation.fileId, name: "lost-answer.txt", size: bytes.length });
    expect(file.currentVersionId).toBe(reservation.contentId);
    await expect(client.uploadState(reservation.fileId, reservation.contentId)).resolves.toEqual({
      status: "ready",
      file,
    });
    const completions = await contract.service.control("GET", `/requests?path=${encodeURIComponent(path)}`);
    expect(completions).toHaveLength(1);
    const { versions } = await client.listVersions(reservation.fileId);
    expect(versions).toEqual([expect.objectContaining({ id: reservation.contentId, status: "ready", current: true })]);
    expect(versions[0]!.sha256).toBe(await sha256(bytes));
  });
});
