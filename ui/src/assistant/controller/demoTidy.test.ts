// The development service's demo model behind the real controller: "Tidy my
// Desktop" lists the granted folder, proposes one card of new folders and
// moves, the approved changes are carried out and summarised, and the
// change history's undo puts every file back.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { demoEvents } from "../contract/demoModel.mjs";
import { assistantCapabilities } from "../contract/messages";
import { readModelStream } from "../stream/readModelStream";
import { scenarioResponse } from "../stream/testing/scenarios";
import type { ModelTurn } from "./controller";
import { setUp, until } from "./testing/harness";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

// The demo model answering the request body the page would send for this turn.
const demoTurn: ModelTurn = async (request) => {
  const context = JSON.stringify({
    appContext: {
      grantedLocalRoots: request.roots,
      localContentAccess: false,
      contentConsentedLocalRoots: [],
      localAccessScope: "selected_folders",
    },
  });
  const [first, ...rest] = request.messages;
  const content =
    typeof first!.content === "string" ? `${first!.content}\n\n${context}` : [...first!.content, { type: "text", text: context }];
  const body = {
    capabilities: [...assistantCapabilities],
    appContext: { mode: "main", toolGroup: request.group },
    quality: "standard",
    messages: [{ ...first!, content }, ...rest],
  };
  const response = scenarioResponse({ name: "demo", events: demoEvents(body) as never, expect: null });
  return readModelStream(response, request.signal, request.onText);
};

const lastText = (messages: readonly { role: string; content: unknown }[]) => {
  const last = messages[messages.length - 1]!;
  return typeof last.content === "string"
    ? last.content
    : (last.content as { type: string; text?: string }[]).map((block) => block.text ?? "").join("");
};

it("tidies a granted folder through an approved card, and the undo puts the files back", async () => {
  const { controller, native, model } = setUp();
  await controller.initialize();
  await until(() => controller.getSnapshot().ready, "ready");
  native.add("/home/u/Desktop", { kind: "folder" });
  native.add("/home/u/Desktop/Images", { kind: "folder" });
  for (const name of ["report.pdf", "photo.png", "backup.zip", "notes"]) native.add(`/home/u/Desktop/${name}`);
  model.script("Tidy my Desktop", demoTurn, demoTurn, demoTurn, demoTurn);

  controller.send("Tidy my Desktop");
  await until(() => controller.getSnapshot().plan !== null, "the approval card");
  const plan = controller.getSnapshot().plan!;
  expect(plan.items.map((item) => item.action.name).sort()).toEqual([
    "create_folder",
    "create_folder",
    "move_local",
    "move_local",
    "move_local",
  ]);
  await controller.decide(plan.id, plan.items.map((item) => item.action.id), false);
  await until(() => !controller.getSnapshot().busy && controller.getSnapshot().journalReady, "the changes");

  const moved = ["Documents/report.pdf", "Images/photo.png", "Archives/backup.zip"].map((path) => `/home/u/Desktop/${path}`);
  for (const path of moved) expect(native.files.has(path), path).toBe(true);
  expect(native.files.has("/home/u/Desktop/notes")).toBe(true);
  const conversation = controller.getSnapshot().conversations.find((one) => one.id === controller.getSnapshot().current)!;
  expect(lastText(conversation.messages)).toMatch(/moved 3 files/);

  const journal = controller.getSnapshot().journal.map((entry) => entry.id);
  expect(await controller.undo(journal)).toBe(journal.length);
  await until(() => !controller.getSnapshot().busy && controller.getSnapshot().journalReady, "the undo");
  for (const name of ["report.pdf", "photo.png", "backup.zip"]) expect(native.files.has(`/home/u/Desktop/${name}`), name).toBe(true);
  for (const path of moved) expect(native.files.has(path), path).toBe(false);
  for (const folder of ["Documents", "Archives"]) expect(native.files.has(`/home/u/Desktop/${folder}`), folder).toBe(false);
});
