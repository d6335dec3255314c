import { describe, expect, it } from "vitest";
import type { Message } from "../contract/messages";
import { resultValue, toolResult, type ToolResultBlock } from "../loop/results";
import { ToolRuntime } from "../tools/runtime";
import { FakeCloud, FakeTransfers } from "../tools/testing/fakeCloud";
import { FakeNative } from "../tools/testing/fakeNative";
import { cloudCopySources, visitsOf } from "./archive";
import { redactMessages } from "./redaction";

const uuid = (n: number) => `5f0c8a52-1f3e-4c2b-9a57-${String(n).padStart(12, "0")}`;
const use = (id: string, name: string, input: object) => ({ type: "tool_use", id, name, input });
const round = (calls: ReturnType<typeof use>[], results: ToolResultBlock[]): Message[] =>
  [
    { role: "assistant", content: calls },
    { role: "user", content: results },
  ] as Message[];
const resultsOf = (message: Message | undefined) => (message!.content as unknown as ToolResultBlock[]).map(resultValue);

describe("redaction pairs each result with the call it answers", () => {
  // A later round reuses the id of an earlier document read for a listing.
  const messages = [
    { role: "user", content: "Przeczytaj umowę" },
    ...round([use("x", "read_local_text", { path: "/home/ala/umowa.txt" })], [
      toolResult("x", { name: "umowa.txt", kind: "text", chars: 11, text: "TREŚĆ UMOWY" }),
    ]),
    ...round([use("x", "list_local", { path: "/home/ala", cursor: "" })], [toolResult("x", { items: [{ name: "a.txt" }] })]),
    ...round([use("y", "list_local", { path: "/home/ala", cursor: "" })], [toolResult("x", { text: "TREŚĆ DRUGA" })]),
  ] as Message[];

  it.each(["storage", "consent"] as const)("keeps no document text in %s mode when a later call reuses its id", (mode) => {
    const redacted = redactMessages(messages, mode);
    expect(JSON.stringify(redacted)).not.toContain("TREŚĆ UMOWY");
    expect(resultsOf(redacted[2])).toEqual([{ name: "umowa.txt", kind: "text", chars: 11 }]);
    // The listing that reused the id is a listing.
    expect(resultsOf(redacted[4])).toEqual([{ items: [{ name: "a.txt" }] }]);
  });

  it("pairs copy sources with the call just before their result", () => {
    const download = (fileId: string) => use("d", "download", { fileId, destinationPath: "/home/ala/Pobrane" });
    const downloaded = toolResult("d", { downloaded: "a.pdf", targets: ["/home/ala/Pobrane"] });
    const twice = [
      { role: "user", content: "Pobierz" },
      ...round([download(uuid(1))], [downloaded]),
      // A result whose call is not in the message before it answers nothing.
      ...round([use("e", "list_local", { path: "/home/ala", cursor: "" })], [toolResult("d", { downloaded: "a.pdf", targets: ["/home/ala/b.pdf"] })]),
    ] as Message[];
    expect(cloudCopySources(visitsOf([], twice))).toEqual([{ fileId: uuid(1), path: "/home/ala/Pobrane/a.pdf" }]);
  });
});

describe("stored search results", () => {
  it("keep the id and name of each hit the runtime produced, and no snippet or description", async () => {
    const cloud = new FakeCloud();
    const runtime = new ToolRuntime({
      native: new FakeNative().call,
      api: cloud,
      transfers: new FakeTransfers(cloud),
      userId: "user-1",
      privacyOf: async () => "standard",
      busy: { timeoutMs: 1_000, retryDelayMs: 1 },
    });
    const file = (n: number, privacyLevel: string) => ({
      type: "file",
      path: `/Faktury/f${n}.pdf`,
      snippet: "kwota 100 zł",
      file: { id: uuid(n), name: `f${n}.pdf`, encrypted: false, privacyLevel, description: "opis tajny" },
    });
    const folder = { type: "folder", path: "/Faktury", snippet: "kwota 200 zł", folder: { id: uuid(3), name: "Faktury", privacyLevel: "standard" } };
    cloud.searchResults = [file(1, "standard"), file(2, "private"), folder];
    const call = { id: "q", name: "search_cloud", input: { query: "faktura" } };
    const hits = await runtime.read(call, new AbortController().signal);
    const messages = [{ role: "user", content: "Znajdź faktury" }, ...round([use("q", call.name, call.input)], [toolResult("q", hits)])] as Message[];

    const stored = redactMessages(messages, "storage");
    expect(JSON.stringify(stored)).not.toMatch(/kwota|opis tajny/);
    expect(resultsOf(stored[2])).toEqual([
      {
        items: [
          { id: uuid(1), name: "f1.pdf" },
          { id: uuid(2), name: "f2.pdf" },
          { id: uuid(3), name: "Faktury" },
        ],
        count: 3,
        refetchRequired: true,
      },
    ]);
  });

  it("keep no preview of a search result cut to fit its round", () => {
    const cut = toolResult("q", { truncated: true, note: "…", preview: '[{"snippet":"kwota 100 zł"' });
    const messages = [{ role: "user", content: "Znajdź" }, ...round([use("q", "search_cloud", { query: "f" })], [cut])] as Message[];
    const stored = redactMessages(messages, "storage");
    expect(JSON.stringify(stored)).not.toContain("kwota");
    expect(resultsOf(stored[2])).toEqual([{ items: [], count: 0, refetchRequired: true }]);
  });
});
