import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/errors";
import { catalogue } from "../../i18n";
import type { ContentBlock, Message } from "../contract/messages";
import { resultValue, type ToolResultBlock } from "../loop/results";
import { call, reply, setUp, textReply, until } from "./testing/harness";
import { servicePrivacy } from "./wiring";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

const resultsOf = (messages: readonly Message[]) =>
  messages.flatMap((message) =>
    Array.isArray(message.content)
      ? (message.content as ContentBlock[])
          .filter((block) => block.type === "tool_result")
          .map((block) => ({ text: String((block as unknown as ToolResultBlock).content), value: resultValue(block as unknown as ToolResultBlock) }))
      : [],
  );

async function ready() {
  const setup = setUp();
  await setup.controller.initialize();
  await until(() => setup.controller.getSnapshot().ready, "ready");
  return setup;
}

const session = (id: string, current: boolean) => ({ id: id.padEnd(32, "0"), deviceName: `Device ${id}`, createdAt: 1, lastUsedAt: 2, current, pendingMfa: false });

describe("the controller the window builds", () => {
  it("answers every cloud and account read from the service", async () => {
    const { controller, model, cloud } = await ready();
    const file = cloud.addFile("a.txt");
    cloud.sessions = [session("a", true)];
    cloud.inbox = { address: "drop-1@in.example.com", enabled: true, folderId: null, allowedSenders: ["me@example.com"], recent: [] };
    const reads = [
      call("get_inbox", {}, "toolu_1"),
      call("list_sessions", {}, "toolu_2"),
      call("list_shares", { fileId: null, cursor: null }, "toolu_3"),
      call("list_upload_requests", { publicRef: null, cursor: null }, "toolu_4"),
      call("list_versions", { fileId: file.id, cursor: null, includeDeleted: false }, "toolu_5"),
    ];
    model.script("look", reply(reads), textReply("seen"));
    controller.send("look");
    await until(() => model.requests.length === 2, "second request");
    const results = resultsOf(model.requests[1]!.messages);
    expect(results.map((one) => one.text).join("\n")).not.toMatch(/not_available/);
    expect(results.map((one) => one.value)).toMatchObject([
      { enabled: true, allowedSenders: ["me@example.com"] },
      [{ deviceName: "Device a" }],
      { shares: [] },
      { requests: [] },
      { versions: [{ fileId: file.id }] },
    ]);
  });

  it("carries cloud renames, descriptions, links and inbox changes through their cards to the service", async () => {
    const { controller, model, cloud } = await ready();
    const renamed = cloud.addFile("a.txt");
    const described = cloud.addFile("notes.txt");
    const shared = cloud.addFile("report.pdf");
    cloud.inbox = { address: "drop-1@in.example.com", enabled: true, folderId: null, allowedSenders: ["me@example.com"], recent: [] };
    const actions = [
      call("rename_cloud", { items: [{ id: renamed.id, kind: "file", newName: "b.txt" }] }, "toolu_1"),
      call("set_descriptions", { items: [{ fileId: described.id, description: "Meeting notes" }] }, "toolu_2"),
      call("create_share", { fileId: shared.id, mode: "link", expiresInHours: 24, password: null, maxDownloads: null }, "toolu_3"),
      call("set_inbox_senders", { allowedSenders: ["me@example.com", "boss@example.com"] }, "toolu_4"),
    ];
    model.script("change", reply(actions), textReply("changed"));
    controller.send("change");
    await until(() => controller.getSnapshot().plan !== null, "card");
    const plan = controller.getSnapshot().plan!;
    const ids = plan.items.flatMap((item) => [item.action.id, ...(item.renames ?? []).map((row) => row.id), ...(item.metadata ?? []).map((row) => row.id)]);
    await controller.decide(plan.id, ids, false);
    await until(() => model.requests.length === 2, "second request");
    expect(resultsOf(model.requests[1]!.messages).map((one) => one.text).join("\n")).not.toMatch(/not_available|https:/);
    expect(cloud.files.get(renamed.id)!.file.name).toBe("b.txt");
    expect(cloud.files.get(described.id)!.file.description).toBe("Meeting notes");
    expect(cloud.createdShares).toMatchObject([{ fileId: shared.id, mode: "link", expiresInHours: 24 }]);
    expect(cloud.inbox.allowedSenders).toEqual(["me@example.com", "boss@example.com"]);
    expect(controller.journals.descriptions.list()).toMatchObject([{ fileId: described.id, after: "Meeting notes", pending: false }]);
    expect(controller.journals.shares.list()).toMatchObject([{ name: "report.pdf" }]);
    expect(controller.journals.inbox.list()).toHaveLength(1);
  });

  it("undoes a task of a description, a link and inbox senders whole: the description back, the link revoked, the senders back", async () => {
    const { controller, model, cloud } = await ready();
    const described = cloud.addFile("notes.txt");
    const shared = cloud.addFile("report.pdf");
    cloud.inbox = { address: "drop-1@in.example.com", enabled: true, folderId: null, allowedSenders: ["me@example.com"], recent: [] };
    model.script(
      "share",
      reply([
        call("set_descriptions", { items: [{ fileId: described.id, description: "Meeting notes" }] }, "toolu_1"),
        call("create_share", { fileId: shared.id, mode: "link", expiresInHours: 24, password: null, maxDownloads: null }, "toolu_2"),
        call("set_inbox_senders", { allowedSenders: ["boss@example.com"] }, "toolu_3"),
      ]),
      textReply("done"),
    );
    controller.send("share");
    await until(() => controller.getSnapshot().plan !== null, "card");
    const plan = controller.getSnapshot().plan!;
    await controller.decide(plan.id, plan.items.flatMap((item) => [item.action.id, ...(item.metadata ?? []).map((row) => row.id)]), false);
    await until(() => !controller.getSnapshot().busy && controller.getSnapshot().journalReady, "done");
    const [task] = controller.getChangeTasks();
    expect(controller.canUndoTask(task!)).toBe(true);
    expect(controller.restorePlan(task!)).toBe(true);
    await until(() => controller.getSnapshot().plan !== null, "undo card");
    const card = controller.getSnapshot().plan!;
    expect(card.items[0]!.children).toHaveLength(3);
    await controller.decide(card.id, [card.items[0]!.action.id, ...card.items[0]!.children!.map((step) => step.id)], false);
    await until(() => !controller.getSnapshot().busy, "undone");
    expect(cloud.files.get(described.id)!.file.description).toBeNull();
    expect(cloud.revokedShares).toEqual([cloud.createdShares[0]!.publicRef]);
    expect(controller.getSnapshot().journal).toEqual([]);
    expect(cloud.inbox.allowedSenders).toEqual(["me@example.com"]);
    expect(controller.getChangeTasks().find((one) => one.id === task!.id)?.undoneAt).toBeDefined();
  });

  it("looks up a content source of unknown level on the service and reads a standard file", async () => {
    const { controller, model, native, cloud } = await ready();
    const file = cloud.addFile("a.txt");
    native.add("/home/u/a.txt");
    native.sources.set("/home/u/a.txt", [{ fileId: file.id, privacyLevel: null }]);
    native.texts.set("/home/u/a.txt", { kind: "text", chars: 5, text: "hello" });
    model.script("read", reply([call("read_local_text", { path: "/home/u/a.txt" })]), textReply("read"));
    controller.send("read");
    await until(() => model.requests.length === 2, "second request");
    expect(resultsOf(model.requests[1]!.messages)[0]!.value).toMatchObject({ text: "hello" });
    expect(native.calls.find((one) => one.command === "assistant_content_sources" && one.args?.updates !== undefined)?.args).toMatchObject({
      updates: [{ fileId: file.id, privacyLevel: "standard" }],
    });
  });
});

describe("a result too long for its round", () => {
  it("is cut with the loop's truncation note", async () => {
    const { controller, model, native } = await ready();
    native.add("/home/u/Many", { kind: "folder" });
    for (let index = 0; index < 600; index++) native.add(`/home/u/Many/${"long name ".repeat(5)}${index}.txt`);
    model.script("list", reply([call("list_local", { path: "/home/u/Many", cursor: "" })]), textReply("listed"));
    controller.send("list");
    await until(() => model.requests.length === 2, "second request");
    expect(resultsOf(model.requests[1]!.messages)[0]!.value).toMatchObject({ truncated: true, note: catalogue().assistant.truncated });
  });
});

describe("a cloud file's privacy as the service sees it", () => {
  const lookup = (file: { encrypted: boolean; privacyLevel: "standard" | "private" | "vault" }, folder: "standard" | "private" | "vault" | null | "unreadable") =>
    servicePrivacy(
      {
        fileState: async () => ({ file, folderId: folder === null ? null : "folder-1" }),
        folderState: async () => {
          if (folder === "unreadable") throw new ApiError(404, "not_found");
          return { folder: { effectivePrivacyLevel: folder ?? "standard" } };
        },
      },
      "file-1",
      new AbortController().signal,
    );

  it.each([
    ["a plain file at the top", { encrypted: false, privacyLevel: "standard" }, null, "standard"],
    ["a plain file in a plain folder", { encrypted: false, privacyLevel: "standard" }, "standard", "standard"],
    ["an encrypted file", { encrypted: true, privacyLevel: "standard" }, null, "private"],
    ["a vault file, encrypted", { encrypted: true, privacyLevel: "vault" }, null, "vault"],
    ["a plain file in a private folder", { encrypted: false, privacyLevel: "standard" }, "private", "private"],
    ["a private file in a vault folder", { encrypted: false, privacyLevel: "private" }, "vault", "vault"],
  ] as const)("%s", async (_name, file, folder, level) => {
    expect(await lookup(file, folder)).toBe(level);
  });

  it("fails when the file's folder cannot be read", async () => {
    await expect(lookup({ encrypted: false, privacyLevel: "standard" }, "unreadable")).rejects.toMatchObject({ code: "not_found" });
  });
});
