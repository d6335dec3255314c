// @vitest-environment node
// Versions spoken by the page's own API client to the local service:
// restores copied on the service or uploaded again, and listings in pages.
import { contractFixture, wrappedKey } from "./testing/fixture";

const contract = contractFixture({
  accounts: [
    {
      email: "ada@example.com",
      token: "contract-versions",
      tree: [
        { file: "notes.txt", versions: ["one", "two", "three", "four", "five"].map((content) => ({ content })) },
        {
          folder: "Private",
          privacyLevel: "private",
          children: [
            { file: "secret.bin", versions: [{ content: "sealed one", wrappedKey }, { content: "sealed two", wrappedKey }] },
          ],
        },
      ],
    },
  ],
});

describe("restoring a version", () => {
  it.each([
    { level: "standard", path: "notes.txt", size: "one".length, encrypted: false, status: "ready" },
    { level: "private", path: "Private/secret.bin", size: "sealed one".length, encrypted: true, status: "pending" },
  ])("of a $level file is $status", async ({ path, size, encrypted, status }) => {
    const { client } = contract;
    const fileId = contract.id(path);
    const versions = contract.account.versions[path]!;
    const [oldest, current] = [versions[0]!, versions.at(-1)!];
    const restored = await client.reserveRestoreVersion(fileId, oldest, {
      requestId: crypto.randomUUID(),
      expectedCurrentVersionId: current,
      size,
      encrypted,
    });
    expect(restored.status).toBe(status);
    const { versions: listed, currentVersionId } = await client.listVersions(fileId);
    if (restored.status === "ready") {
      // Copied on the service: the copy is the new current version.
      expect(restored.file.currentVersionId).toBe(restored.version.id);
      expect(restored.version).toMatchObject({ status: "ready", current: true, number: versions.length + 1 });
      expect(currentVersionId).toBe(restored.version.id);
      expect(restored.version.sha256).toBe(listed.find((v) => v.id === oldest)!.sha256);
    } else if (restored.status === "pending") {
      // To be uploaded again: the new version is the upload's content, and
      // the source is the old version's download with its wrapped key.
      expect(restored.upload.contentId).toBe(restored.version.id);
      expect(restored.version).toMatchObject({ status: "pending", current: false, privacyLevel: "private" });
      expect(restored.source).toMatchObject({ encrypted: true, contentId: oldest, wrappedKey, number: 1 });
      expect(currentVersionId).toBe(current);
      await expect(client.uploadState(fileId, restored.upload.contentId)).resolves.toEqual({ status: "pending" });
    }
  });
});

describe("listing versions", () => {
  it.each([{ includeDeleted: false }, { includeDeleted: true }])(
    "in pages of two gives every version once, newest first (includeDeleted $includeDeleted)",
    async ({ includeDeleted }) => {
      const { client } = contract;
      await contract.service.control("POST", "/settings", { versionPageSize: 2 });
      const fileId = contract.id("notes.txt");
      const seeded = contract.account.versions["notes.txt"]!;
      // One old version deleted, one new version pending.
      await client.deleteVersion(fileId, seeded[1]!);
      const pending = await client.reserveVersion(fileId, {
        requestId: crypto.randomUUID(),
        expectedCurrentVersionId: seeded.at(-1)!,
        size: 3,
        encrypted: false,
      });
      if (pending.status !== "pending") throw new Error("expected a pending version");

      const pages: { id: string; number: number }[][] = [];
      let cursor: string | null = null;
      do {
        const page: { versions: { id: string; number: number }[]; nextCursor: string | null } =
          await client.listVersions(fileId, cursor, includeDeleted);
        pages.push(page.versions);
        cursor = page.nextCursor;
        expect(pages.length).toBeLessThanOrEqual(10);
      } while (cursor !== null);

      const expected = [pending.version.id, ...[...seeded].reverse()].filter((id) => includeDeleted || id !== seeded[1]);
      expect(pages.every((page) => page.length <= 2)).toBe(true);
      expect(pages.flat().map((version) => version.id)).toEqual(expected);
    },
  );
});
