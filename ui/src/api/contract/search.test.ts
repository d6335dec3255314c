// @vitest-environment node
// Search spoken by the page's own API client to the local service, whose
// every reply has passed the page's search schema: what is found by name,
// path, description and text, what private and vault items give away, the
// folder scope and the limit.
import { contractFixture, refusal, wrappedKey } from "./testing/fixture";

const contract = contractFixture({
  accounts: [
    {
      email: "ada@example.com",
      token: "contract-search",
      tree: [
        {
          folder: "Budget",
          children: [
            { file: "plan.txt", content: "The budget for the garden shed.\nSecond line." },
            { file: "notes.md", content: "nothing here", description: "Shed sketches" },
            { folder: "Old", children: [{ file: "shed.txt", content: "old" }] },
          ],
        },
        { file: "photo.bin", content: "shed shed shed" },
        { folder: "Shed private", privacyLevel: "private", children: [{ file: "shed list.txt", content: "sealed", wrappedKey }] },
        { folder: "Vault", privacyLevel: "vault", children: [{ file: "keys.txt", content: "shed", wrappedKey }] },
        { file: "gone shed.txt", content: "x", deleted: true },
      ],
    },
  ],
});

type Hit = { type: string; path: string; folder?: { name: string }; file?: { name: string }; snippet?: { text: string; highlights: [number, number][] } };
const names = (results: Hit[]) => results.map((hit) => `${hit.path}|${(hit.file ?? hit.folder)!.name}`);

describe("search", () => {
  it("finds names, paths, descriptions and standard text; private and vault items by name only", async () => {
    const { results } = await contract.client.search("shed");
    expect(names(results as Hit[]).sort()).toEqual([
      "/Budget/Old|shed.txt",
      "/Budget|notes.md",
      "/Budget|plan.txt",
      "/Shed private|shed list.txt",
      "/|Shed private",
    ]);
    const plan = (results as Hit[]).find((hit) => hit.file?.name === "plan.txt")!;
    expect(plan.snippet!.text).toContain("garden shed");
    const [start, end] = plan.snippet!.highlights[0]!;
    expect(plan.snippet!.text.slice(start, end).toLowerCase()).toBe("shed");

    // A path matches the standard items below it, never the text of private ones.
    expect(names((await contract.client.search("budget")).results as Hit[]).sort()).toEqual([
      "/Budget/Old|shed.txt",
      "/Budget|Old",
      "/Budget|notes.md",
      "/Budget|plan.txt",
      "/|Budget",
    ]);
    expect((await contract.client.search("sealed")).results).toEqual([]);
    expect((await contract.client.search("   ")).results).toEqual([]);
  });

  it("keeps to a folder and its descendants, and to the limit", async () => {
    const inBudget = await contract.client.search("shed", contract.id("Budget"));
    expect(names(inBudget.results as Hit[]).sort()).toEqual(["/Budget/Old|shed.txt", "/Budget|notes.md", "/Budget|plan.txt"]);
    const limited = await contract.raw("GET", "/search?q=shed&limit=2");
    expect((limited.body as { results: unknown[] }).results).toHaveLength(2);
    expect((await contract.raw("GET", "/search?q=shed&limit=0")).status).toBe(400);
    expect(await refusal(contract.client.search("shed", "00000000-0000-4000-8000-000000000001"))).toEqual({
      status: 404,
      code: "not_found",
    });
  });
});
