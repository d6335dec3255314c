// A controller on the in-memory native fake, a scripted model and fake
// notifications, for the controller's tests.
// Touches: pure logic (tests only).
import { vi } from "vitest";
import type { ContentBlock, Message } from "../../contract/messages";
import type { ToolCall } from "../../contract/tools";
import type { NotificationAdapter, Notice, Permission } from "../../notifications/native";
import { NotificationManager } from "../../notifications/manager";
import type { StreamResult } from "../../stream/readModelStream";
import { FakeAccount, FakeTransfers } from "../../tools/testing/fakeCloud";
import { FakeNative } from "../../tools/testing/fakeNative";
import type { ModelTurn } from "../controller";
import { DescriptionJournal, InboxJournal, ShareJournal, UploadRequestJournal } from "../../storage/journals";
import { ToolRuntime, type RuntimeDependencies } from "../../tools/runtime";
import { createAssistantController, runtimeDependencies, type AssistantClient } from "../wiring";

// The session commands the tool runtime's fake leaves out.
export class SessionNative extends FakeNative {
  roots = ["/home/u"];
  consented: string[] = [];
  closes = 0;

  assistant_open() {
    return [...this.roots];
  }
  assistant_close() {
    this.closes += 1;
    return null;
  }
  assistant_suggestions() {
    return ["/home/u/Desktop", "/home/u/Documents", "/home/u/Downloads"];
  }
  assistant_activity() {
    return null;
  }
  assistant_cancel() {
    return null;
  }
  assistant_source_batch() {
    return null;
  }
  assistant_disk_space() {
    return 1_000_000;
  }
  assistant_scope() {
    return false;
  }
  assistant_content_repair() {
    this.consented = [];
    return [];
  }
  assistant_content_consent(args: Record<string, unknown>) {
    if (typeof args.path === "string") {
      this.consented = args.allowed === true ? [...this.consented, args.path] : this.consented.filter((one) => one !== args.path);
    }
    return [...this.consented];
  }
}

export class MemoryStorage implements Storage {
  private readonly values = new Map<string, string>();
  get length() {
    return this.values.size;
  }
  clear() {
    this.values.clear();
  }
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  key(index: number) {
    return [...this.values.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

export class FakeAdapter implements NotificationAdapter {
  visible = true;
  focused = false;
  granted: Permission = "granted";
  readonly sent: Notice[] = [];
  readonly permissionCalls: boolean[] = [];

  async attention() {
    return { visible: this.visible, focused: this.focused, native: true };
  }
  async permission(request: boolean) {
    this.permissionCalls.push(request);
    return this.granted;
  }
  async send(notice: Notice) {
    this.sent.push(notice);
    return { clicks: true };
  }
  async connect() {
    return () => {};
  }
  async show() {}
}

export function reply(tools: ToolCall[], text = ""): StreamResult {
  const blocks: ContentBlock[] = [
    ...(text ? [{ type: "text", text }] : []),
    ...tools.map((tool) => ({ type: "tool_use", id: tool.id, name: tool.name, input: tool.input })),
  ];
  return { blocks, tools, costMicroUsd: 1, servedModel: "m", stopReason: tools.length > 0 ? "tool_use" : "end_turn" };
}

export const textReply = (text: string) => reply([], text);

type Step = StreamResult | ((request: Parameters<ModelTurn>[0]) => Promise<StreamResult> | StreamResult);

// The model's replies per conversation, by the text of its first message.
export class ScriptedModel {
  readonly scripts = new Map<string, Step[]>();
  readonly requests: { first: string; messages: Message[] }[] = [];

  script(first: string, ...steps: Step[]): this {
    this.scripts.set(first, steps);
    return this;
  }

  readonly turn: ModelTurn = async (request) => {
    const head = request.messages[0];
    const first = typeof head?.content === "string" ? head.content : String((head?.content as ContentBlock[])[0]?.text ?? "");
    const step = this.scripts.get(first)?.shift() ?? textReply("done");
    const result = typeof step === "function" ? await step(request) : step;
    request.beforeSend();
    request.signal.throwIfAborted();
    this.requests.push({ first, messages: structuredClone(request.messages) });
    return result;
  };
}

export function setUp() {
  const native = new SessionNative();
  native.add("/home/u", { kind: "folder" });
  const cloud = new FakeAccount();
  const transfers = new FakeTransfers(cloud);
  const storage = new MemoryStorage();
  const model = new ScriptedModel();
  const adapter = new FakeAdapter();
  const notifications = new NotificationManager(adapter);
  const confirmations: string[] = [];
  // The user's answer to a confirmation dialog (a test may make it fail).
  let answerConfirmation = async (): Promise<boolean> => true;
  let call = native.call;
  const api = Object.assign(cloud, {
    aiUsage: async () => ({ spent: 0 }),
    aiMessages: async () => {
      throw new Error("the scripted model answers instead");
    },
  }) as unknown as AssistantClient;
  const controller = createAssistantController(api, transfers, "user-1", {
    notifications,
    native: (command, args) => call(command, args),
    storage,
    model: model.turn,
    confirm: async (message) => {
      confirmations.push(message);
      return answerConfirmation();
    },
    pickFolder: async () => null,
    busy: { timeoutMs: 1_000, retryDelayMs: 1 },
  });
  return {
    native,
    cloud,
    transfers,
    storage,
    model,
    adapter,
    notifications,
    controller,
    confirmations,
    answerConfirmations(answer: () => Promise<boolean>) {
      answerConfirmation = answer;
    },
    // Puts a step in front of every native call (to hold one back).
    intercept(before: (command: string, args?: Record<string, unknown>) => Promise<void> | void) {
      const inner = native.call;
      call = async (command, args) => {
        await before(command, args);
        return inner(command, args);
      };
    },
  };
}

// Moves the fake clock a millisecond at a time until the check holds.
export async function until(check: () => boolean, what = "condition", limitMs = 5_000): Promise<void> {
  for (let elapsed = 0; elapsed < limitMs; elapsed++) {
    if (check()) return;
    await vi.advanceTimersByTimeAsync(1);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

export const call = (name: string, input: Record<string, unknown>, id = `toolu_${name}`): ToolCall => ({ id, name, input });

export function texts(messages: readonly Message[]): string[] {
  return messages.map((message) => {
    if (typeof message.content === "string") return `${message.role}:${message.content}`;
    const blocks = message.content as ContentBlock[];
    return `${message.role}:${blocks.map((block) => (block.type === "text" ? String(block.text) : block.type)).join("+")}`;
  });
}

// Starts a run whose model answers only when the returned gate opens.
export async function slowRun({ controller, model }: Pick<ReturnType<typeof setUp>, "controller" | "model">) {
  const gate = deferred();
  model.script("slow", async () => {
    await gate.promise;
    return textReply("late");
  });
  controller.send("slow");
  await until(() => controller.getSnapshot().busy, "busy");
  return gate;
}

// A tool runtime on the window's wiring over the in-memory account.
export function wiredRuntime(account = new FakeAccount(), native = new FakeNative()) {
  const storage = new MemoryStorage();
  const journals = {
    descriptions: new DescriptionJournal(storage, "u"),
    shares: new ShareJournal(storage, "u"),
    uploadRequests: new UploadRequestJournal(storage, "u"),
    inbox: new InboxJournal(storage, "u"),
  };
  const runtime = new ToolRuntime({
    native: native.call,
    api: account,
    transfers: new FakeTransfers(account),
    userId: "u",
    ...runtimeDependencies(account as unknown as AssistantClient, "u", journals),
  } as RuntimeDependencies);
  return { account, native, journals, runtime };
}
