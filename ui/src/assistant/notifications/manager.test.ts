import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { catalogue } from "../../i18n";
import type { PreparedItem } from "../loop/plan";
import { toolResult } from "../loop/results";
import { FakeAdapter } from "../controller/testing/harness";
import { runCounts } from "./counts";
import { NotificationManager, type NotificationEvent } from "./manager";
import { NOTIFICATIONS_KEY, NOTIFICATIONS_REQUESTED_KEY } from "./preferences";
import { planPrivacy } from "./privacy";

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

const event = (extra: Partial<NotificationEvent> = {}): NotificationEvent => ({
  runId: "run-1",
  conversationId: "00000000-0000-4000-8000-000000000001",
  kind: "done",
  privacy: "standard",
  ...extra,
});

function manager(setUp: (adapter: FakeAdapter) => void = () => {}) {
  const adapter = new FakeAdapter();
  setUp(adapter);
  return { adapter, notifications: new NotificationManager(adapter) };
}

describe("NotificationManager", () => {
  it("sends one notification per run and kind", async () => {
    const { adapter, notifications } = manager();
    notifications.emit(event({ kind: "waiting", waitingFor: "plan" }));
    notifications.emit(event({ kind: "waiting", waitingFor: "question" }));
    notifications.emit(event({ kind: "done" }));
    notifications.emit(event({ runId: "run-2", kind: "waiting", waitingFor: "access" }));
    await notifications.settled();
    expect(adapter.sent.map((one) => one.body)).toEqual([
      catalogue().assistantNotifications.planWaitingBody,
      catalogue().assistantNotifications.doneBody,
      catalogue().assistantNotifications.accessWaitingBody,
    ]);
    expect(notifications.getSnapshot()).toHaveLength(3);
  });

  it("records but does not deliver while the window is visible and focused", async () => {
    const { adapter, notifications } = manager((one) => (one.focused = true));
    notifications.emit(event());
    await notifications.settled();
    expect(notifications.getSnapshot()).toHaveLength(1);
    expect(adapter.sent).toEqual([]);
  });

  it("does not deliver when the window came to the front before delivery", async () => {
    const { adapter, notifications } = manager();
    let readings = 0;
    adapter.attention = async () => ({ visible: true, focused: ++readings > 1, native: true });
    notifications.emit(event());
    await notifications.settled();
    expect(adapter.sent).toEqual([]);
  });

  it("titles a run that touched private files with the product name only", async () => {
    const { adapter, notifications } = manager();
    const texts = catalogue().assistantNotifications;
    notifications.emit(event({ privacy: "private", counts: { done: 2, skipped: 1, failed: 0 } }));
    await notifications.settled();
    expect(adapter.sent[0]).toEqual({
      conversationId: event().conversationId,
      title: texts.privateTitle,
      body: `${texts.doneBody} ${texts.counts(2, 1, 0)}`,
    });
    expect(texts.privateTitle).toBe("Velun");
  });

  it("with the preference off delivers nothing and asks for no permission", async () => {
    localStorage.setItem(NOTIFICATIONS_KEY, "false");
    const { adapter, notifications } = manager((one) => (one.granted = "prompt"));
    notifications.requestPermission();
    notifications.emit(event());
    await notifications.settled();
    expect(adapter.sent).toEqual([]);
    expect(adapter.permissionCalls).toEqual([]);
    expect(notifications.getSnapshot()).toHaveLength(1);
  });

  it("asks the system for permission once, only while it would prompt", async () => {
    const { adapter, notifications } = manager((one) => (one.granted = "prompt"));
    notifications.requestPermission();
    notifications.requestPermission();
    await notifications.settled();
    expect(adapter.permissionCalls).toEqual([false, true]);
    expect(localStorage.getItem(NOTIFICATIONS_REQUESTED_KEY)).toBe("true");
    const second = new NotificationManager(adapter);
    second.requestPermission();
    await second.settled();
    expect(adapter.permissionCalls).toEqual([false, true]);
  });

  it("stops delivering after disposal", async () => {
    const { adapter, notifications } = manager();
    notifications.dispose();
    notifications.emit(event());
    await notifications.settled();
    expect(adapter.sent).toEqual([]);
  });
});

const item = (name: string, input: Record<string, unknown>, snapshot: unknown = null, extra: Partial<PreparedItem> = {}): PreparedItem => ({
  action: { id: `id-${name}-${String(input.path ?? input.sourcePath ?? input.fileId ?? "")}`, name, input },
  label: String(input.path ?? input.sourcePath ?? name),
  destination: "",
  size: 1,
  verified: false,
  snapshot,
  ...extra,
});

describe("the privacy of a run", () => {
  it.each([
    ["local renames and trash keep it standard", [item("rename_local", { items: [] }), item("trash_local", { path: "/a" })], "standard"],
    ["an upload to the cloud root keeps it standard", [item("upload", { sourcePath: "/a", folderId: "" })], "standard"],
    [
      "an upload into a vault folder makes it private",
      [item("upload", { sourcePath: "/a", folderId: "x" }, { plan: { existing: [{ effectivePrivacyLevel: "vault" }] } })],
      "private",
    ],
    ["an encrypted file anywhere makes it private", [item("download", { fileId: "f" }, { file: { encrypted: true } })], "private"],
    ["a download of a standard file keeps it standard", [item("download", { fileId: "f" }, { file: { privacyLevel: "standard", encrypted: false } })], "standard"],
    ["a share of something unknown makes it unknown", [item("create_share", { itemId: "i" }, {})], "unknown"],
  ] as const)("%s", (_name, items, expected) => {
    expect(planPrivacy(items, "standard")).toBe(expected);
  });

  it("stays private once private", () => {
    expect(planPrivacy([item("trash_local", { path: "/a" })], "private")).toBe("private");
  });
});

describe("the counts of a finished run", () => {
  it("counts an uploaded file that was then trashed once, and a failed upload row as failed", () => {
    const upload = item("upload", { sourcePath: "/d/a.pdf", folderId: "" });
    const trash = item("trash_local", { path: "/d/a.pdf" });
    const bad = item("upload", { sourcePath: "/d/b.pdf", folderId: "" });
    const uploaded = { uploaded: [{ path: "/d/a.pdf", name: "a.pdf", fileId: "f1", size: 3 }], skipped: [] };
    const counts = runCounts([
      {
        items: [upload, trash, bad],
        results: [
          toolResult(upload.action.id, uploaded),
          toolResult(trash.action.id, { trashed: "a.pdf", path: "/d/a.pdf" }),
          toolResult(bad.action.id, "copy failed", true),
        ],
      },
    ]);
    expect(counts).toEqual({ done: 1, skipped: 0, failed: 1 });
  });

  it("leaves out cancelled plans and tools that change nothing countable", () => {
    const share = item("create_share", { itemId: "i" });
    const moved = item("move_local", { sourcePath: "/d/a.txt", destinationPath: "/e" });
    expect(
      runCounts([
        { items: [share], results: [toolResult(share.action.id, { url: "x" })] },
        { items: [moved], results: [toolResult(moved.action.id, { moved: "a.txt" })], cancelled: true },
      ]),
    ).toEqual({ done: 0, skipped: 0, failed: 0 });
  });
});
