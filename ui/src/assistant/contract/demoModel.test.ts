// @vitest-environment node
// The development service's demo model driven turn by turn as the page would
// drive it: each request passes the page's request schema, each reply is read
// by the page's stream reader, and each tool call must pass the tool's input
// rule and be offered in the tool group the request was sent with.
import { aiMessagesRequestSchema, assistantCapabilities } from "./messages";
import { parseToolCall, toolsFor, type ToolCall, type ToolGroup } from "./tools";
import { toolResult } from "../loop/results";
import { readModelStream } from "../stream/readModelStream";
import { scenarioResponse } from "../stream/testing/scenarios";
import { demoEvents } from "./demoModel.mjs";

type Block = { type: string };
type Message = { role: "user" | "assistant"; content: string | Block[] };

const home = "/home/ada";
const documents = `${home}/Documents`;

// One conversation with the demo model: the granted folders and the tool
// group change as the page would change them.
class Conversation {
  messages: Message[] = [];
  toolGroup: ToolGroup = "core";
  calls: ToolCall[] = [];
  text = "";

  constructor(
    public roots: string[],
    private capabilities: string[] = [...assistantCapabilities],
  ) {}

  async say(words: string) {
    this.messages.push({ role: "user", content: words });
    return this.next();
  }

  // Answers every call of the last reply: `answer` gives the value of a
  // call, or an Error for a failed one.
  async answer(answer: (call: ToolCall) => unknown) {
    const blocks = this.calls.map((call) => {
      const value = answer(call);
      return value instanceof Error ? toolResult(call.id, { error: value.message }, true) : toolResult(call.id, value);
    });
    this.messages.push({ role: "user", content: blocks });
    return this.next();
  }

  private async next() {
    const context = JSON.stringify({
      appContext: {
        grantedLocalRoots: this.roots,
        localContentAccess: this.roots.length > 0,
        contentConsentedLocalRoots: this.roots,
        localAccessScope: "selected_folders",
      },
    });
    const [first, ...rest] = this.messages;
    const body = {
      capabilities: this.capabilities,
      appContext: { mode: "main" as const, toolGroup: this.toolGroup },
      quality: "standard" as const,
      messages: [{ ...first!, content: `${first!.content as string}\n\n${context}` }, ...rest],
    };
    expect(aiMessagesRequestSchema.safeParse(body).success).toBe(true);
    const response = scenarioResponse({ name: "demo", events: demoEvents(body) as never, expect: null }, 37);
    const result = await readModelStream(response, null, () => {});
    const offered = toolsFor(body.appContext, this.capabilities).map((tool) => tool.name);
    this.calls = result.tools.map((tool) => {
      const parsed = parseToolCall(tool);
      expect(parsed, `${tool.name} ${JSON.stringify(tool.input)}`).not.toBeNull();
      expect(offered, `${tool.name} in ${this.toolGroup}`).toContain(tool.name);
      return parsed!;
    });
    this.text = result.blocks
      .filter((block) => block.type === "text")
      .map((block) => (block as unknown as { text: string }).text)
      .join("");
    this.messages.push({ role: "assistant", content: result.blocks as Block[] });
    for (const call of this.calls) {
      if (call.name === "select_tool_group") this.toolGroup = call.input.group as ToolGroup;
    }
    return this;
  }

  named(name: string) {
    return this.calls.filter((call) => call.name === name).map((call) => call.input);
  }
}

const entry = (dir: string, name: string, kind = "file", size = 1000) => ({
  path: `${dir}/${name}`,
  name,
  kind,
  size,
  modified: 1_700_000_000_000,
});
const listing = (items: unknown[]) => ({ items, nextCursor: "", limited: false });
const uuid = () => crypto.randomUUID();

describe("tidying a folder", () => {
  const files = [
    entry(documents, "report.pdf"),
    entry(documents, "photo.JPG"),
    entry(documents, "backup.zip"),
    entry(documents, "notes.txt"),
    entry(documents, "Images", "folder"),
    entry(documents, ".hidden.txt"),
    entry(documents, "data.xyz"),
    entry(documents, "App.bundle", "bundle"),
  ];

  it("asks for access, lists, proposes one grouping and summarises what moved", async () => {
    const chat = new Conversation([]);
    await chat.say("Tidy my Documents folder");
    expect(chat.calls.map((call) => call.name)).toEqual(["request_access"]);
    expect(chat.named("request_access")).toEqual([{ place: "documents", path: "" }]);

    await chat.answer(() => ({ granted: true, roots: [documents] }));
    chat.roots = [documents];
    expect(chat.named("list_local")).toEqual([{ path: documents, cursor: "" }]);

    await chat.answer(() => listing(files));
    expect(chat.text).not.toBe("");
    expect(chat.named("create_folder")).toEqual([
      { location: "local", parent: documents, name: "Documents", privacyLevel: null },
      { location: "local", parent: documents, name: "Archives", privacyLevel: null },
    ]);
    expect(chat.named("move_local")).toEqual([
      { sourcePath: `${documents}/report.pdf`, destinationPath: `${documents}/Documents` },
      { sourcePath: `${documents}/notes.txt`, destinationPath: `${documents}/Documents` },
      { sourcePath: `${documents}/photo.JPG`, destinationPath: `${documents}/Images` },
      { sourcePath: `${documents}/backup.zip`, destinationPath: `${documents}/Archives` },
    ]);

    await chat.answer((call) =>
      call.input.sourcePath === `${documents}/backup.zip` ? new Error("declined") : { done: true },
    );
    expect(chat.calls).toEqual([]);
    expect(chat.text).toMatch(/moved 3 files/);
    expect(chat.text).toMatch(/2 → Documents/);
    expect(chat.text).not.toMatch(/Archives/);
  });

  it("in Polish, inside an already granted home folder, with Polish group names", async () => {
    const chat = new Conversation([home]);
    await chat.say("Uporządkuj Dokumenty");
    expect(chat.named("list_local")).toEqual([{ path: documents, cursor: "" }]);
    await chat.answer(() => listing([entry(documents, "umowa.docx"), entry(documents, "zdjęcie.png")]));
    expect(chat.named("create_folder").map((input) => input.name)).toEqual(["Dokumenty", "Obrazy"]);
    expect(chat.text).toMatch(/Proponuję/);
    await chat.answer(() => ({ done: true }));
    expect(chat.text).toMatch(/przeniesiono 2 plików/);
  });

  it("an absolute path, a refusal of access, and a folder with nothing to group", async () => {
    const refused = new Conversation([]);
    await refused.say("Organise /srv/shared/inbox please");
    expect(refused.named("request_access")).toEqual([{ place: "folder", path: "/srv/shared/inbox" }]);
    await refused.answer(() => ({ granted: false, roots: [] }));
    expect(refused.calls).toEqual([]);
    expect(refused.text).toMatch(/Without access/);

    const tidy = new Conversation(["/srv/shared"]);
    await tidy.say("Sort /srv/shared/inbox");
    expect(tidy.named("list_local")).toEqual([{ path: "/srv/shared/inbox", cursor: "" }]);
    await tidy.answer(() => listing([entry("/srv/shared/inbox", "Old", "folder"), entry("/srv/shared/inbox", "x.xyz")]));
    expect(tidy.calls).toEqual([]);
    expect(tidy.text).toMatch(/already tidy/);
  });
});

describe("the other requests", () => {
  it("finds on this computer and in the cloud, naming the hits", async () => {
    const chat = new Conversation([documents, `${home}/Desktop`]);
    await chat.say("Find quarter report");
    expect(chat.calls.map((call) => call.name)).toEqual(["find_local", "find_local", "search_cloud"]);
    expect(chat.named("find_local")[0]).toMatchObject({ path: documents, nameContains: "quarter report" });
    const file = { id: uuid(), name: "Quarter.csv" };
    await chat.answer((call) =>
      call.name === "search_cloud"
        ? [{ type: "file", file, path: "/Documents/Reports", snippet: { text: "month,files", highlights: [] } }]
        : listing(call.input.path === documents ? [entry(documents, "quarter report.odt")] : []),
    );
    expect(chat.text).toMatch(/quarter report\.odt/);
    expect(chat.text).toMatch(/\/Documents\/Reports\/Quarter\.csv/);
  });

  it("reads a named file after switching to the content tools, quoting its first lines", async () => {
    const chat = new Conversation([documents]);
    await chat.say("Przeczytaj Plan.md");
    expect(chat.named("select_tool_group")).toEqual([{ group: "local_content" }]);
    await chat.answer(() => ({ group: "local_content" }));
    expect(chat.named("find_local")).toEqual([
      { path: documents, nameContains: "Plan.md", extensions: "", minSize: "", maxSize: "", modifiedBefore: "", modifiedAfter: "" },
    ]);
    await chat.answer(() => listing([entry(documents, "Plan.md")]));
    expect(chat.named("read_local_text")).toEqual([{ path: `${documents}/Plan.md` }]);
    await chat.answer(() => ({ kind: "text", text: "# Plan\n\n- Try an upload\n", chars: 24 }));
    expect(chat.text).toMatch(/Początek .*Plan\.md:\n> # Plan\n> - Try an upload/);
  });

  it("frees space: uploads the largest files to a private folder, then trashes the uploaded originals", async () => {
    const chat = new Conversation([`${home}/Downloads`]);
    await chat.say("Free up space");
    expect(chat.calls.map((call) => call.name)).toEqual(["find_local", "search_cloud"]);
    const privateFolder = uuid();
    const downloads = `${home}/Downloads`;
    await chat.answer((call) =>
      call.name === "search_cloud"
        ? [{ id: privateFolder, name: "Private", kind: "folder" }]
        : listing([entry(downloads, "small.iso", "file", 10), entry(downloads, "big.iso", "file", 9e9), entry(downloads, "mid.mkv", "file", 5e6)]),
    );
    expect(chat.named("upload")).toEqual([
      { sourcePath: `${downloads}/big.iso`, folderId: privateFolder },
      { sourcePath: `${downloads}/mid.mkv`, folderId: privateFolder },
    ]);
    await chat.answer((call) => (call.input.sourcePath === `${downloads}/mid.mkv` ? new Error("declined") : { uploaded: true }));
    expect(chat.named("trash_local")).toEqual([{ path: `${downloads}/big.iso` }]);
    await chat.answer(() => ({ trashed: true }));
    expect(chat.text).toMatch(/1 originals are in the Trash/);
  });

  it("shares a cloud file through the sharing tools", async () => {
    const chat = new Conversation([]);
    await chat.say("Share Plan.md");
    expect(chat.named("select_tool_group")).toEqual([{ group: "sharing" }]);
    await chat.answer(() => ({ group: "sharing" }));
    expect(chat.named("search_cloud")).toEqual([{ query: "Plan.md", folderId: "" }]);
    const file = { id: uuid(), name: "Plan.md" };
    await chat.answer(() => [{ type: "file", file, path: "/Documents", snippet: { text: "", highlights: [] } }]);
    expect(chat.named("create_share")).toEqual([
      { fileId: file.id, mode: "link", expiresInHours: 168, password: null, maxDownloads: null },
    ]);
    await chat.answer(() => ({ url: "https://127.0.0.1/s/abc" }));
    expect(chat.text).toMatch(/link is ready\. https:\/\/127\.0\.0\.1\/s\/abc/);
  });

  it("renames in the cloud, private items included", async () => {
    const chat = new Conversation([]);
    await chat.say("Zmień nazwę Sejf na Skarbiec w chmurze");
    expect(chat.named("search_cloud")).toEqual([{ query: "Sejf", folderId: "" }]);
    const id = uuid();
    await chat.answer(() => [{ id, name: "Sejf", kind: "folder" }]);
    expect(chat.named("rename_cloud")).toEqual([{ items: [{ id, kind: "folder", newName: "Skarbiec" }] }]);
    await chat.answer(() => ({ renamed: 1 }));
    expect(chat.text).toMatch(/Skarbiec/);
  });

  it.each([
    ["Hello there", /demo model/],
    ["Co potrafisz?", /model demonstracyjny/],
  ])("answers %s with what it can do", async (words, expected) => {
    const chat = new Conversation([]);
    await chat.say(words);
    expect(chat.calls).toEqual([]);
    expect(chat.text).toMatch(expected);
  });
});
