// The assistant of one signed-in user on the page: an observable store that
// owns the conversations, runs and stops the tool loop, carries plans,
// questions and access requests between the loop and the screens, takes
// disk turns, keeps the change journal, persists everything and notifies.
// Touches: pure logic (the API client, native calls, storage and transfer engine it is given), timers.
import { ApiError } from "../../api/errors";
import { catalogue, currentLanguage, errorMessage } from "../../i18n";
import { baseName } from "../../kit/paths";
import { createStore, type Listener } from "../../kit/store";
import type { ContentBlock, Message } from "../contract/messages";
import { readOnlyToolNames, type ToolCall, type ToolGroup } from "../contract/tools";
import { retryWhileDiskBusy, type DiskBusyOptions } from "../diskBusy";
import { AssistantError } from "../errors";
import { changeTasks, canUndoTask as canUndo, mergedJournal, recentChanges, planUndo, type ChangeTask, type JournalEntry } from "../history/changes";
import { executeUndo, undoCard, undoNewest } from "../history/undo";
import { isItemApproved, type Decision, type PreparedItem } from "../loop/plan";
import { resultValue, type ToolResultBlock } from "../loop/results";
import { ToolLoop, type ExecutionContext, type ExecutionResult, type ToolLoopDependencies } from "../loop/toolLoop";
import { withActivityTimeout } from "../loop/activity";
import { userMessageWithContext, type FileContext } from "../mainTurn";
import { NotificationManager } from "../notifications/manager";
import { planPrivacy, type NoticePrivacy } from "../notifications/privacy";
import { runCounts } from "../notifications/counts";
import type { WaitingReason } from "../notifications/manager";
import { HelperBudget, runHelpers, type HelperTask } from "../research/helpers";
import {
  archiveConversationPlans,
  loadArchivedChanges,
  loadConversations,
  maxConversationBytes,
  saveConversations,
  storedConversationsText,
  type Activity,
  type StoredConversation,
} from "../storage";
import { cloudCopySources, visitsOf, type ArchivedPlan } from "../storage/archive";
import { DescriptionJournal, InboxJournal, ShareJournal, UploadRequestJournal } from "../storage/journals";
import { redactMessages } from "../storage/redaction";
import { nativeCall, type NativeCall } from "../tools/native";
import { ToolRuntime } from "../tools/runtime";
import { taskProgressFor } from "../taskProgress";
import { utf8Length } from "../utf8";
import { confirmDialog } from "../confirm/native";
import { approvalMode, unverifiedTrash } from "./approval";
import { defaultHelperModel, defaultModel, type ControllerApi, type ControllerEngine, type ControllerOptions, type FolderPicker, type HelperModel, type ModelTurn } from "./options";
import { newRunRecord, type RunRecord } from "./runRecord";
import { contentConsentAvailable as consentAvailable } from "./consent";
import { DiskLock } from "./diskLock";
import { pickFolder } from "./native";
import { inPageChain } from "./pageChain";
import { documentUploadFolder, isDocumentName } from "./steering";
import {
  emptyWork,
  initialSnapshot,
  type AccessRequest,
  type ControllerSnapshot,
  type Conversation,
  type ExecutedPlanRecord,
  type PendingPlan,
  type Quality,
  type View,
  type WaitingFor,
  type Work,
} from "./types";

const maxConversations = 100;
const maxMessageText = 10_000;
const maxBlockText = 100_000;
// A request needs room for its reply; a new conversation for its first turn.
const sendLimitBytes = maxConversationBytes - 300_000;
const newConversationLimitBytes = maxConversationBytes - 20_000;
const maxTitle = 100;
const activityLimitMs = 60_000;
const undoGraceMs = 2_000;
const deferredSaveMs = 1_000;
const draftSaveMs = 250;
const journalReadMs = 5_000;
const maxImportsPerCall = 200;
const qualityActions = 20;
const qualityItems = 50;
const maxMentions = 30;

export type { ControllerApi, ControllerEngine, ControllerOptions, FolderPicker, HelperModel, ModelTurn } from "./options";

type Owner = WaitingFor;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const stringList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((one): one is string => typeof one === "string") : [];
const codeOf = (error: unknown): string | undefined =>
  typeof error === "string" ? error : error instanceof ApiError ? error.code : undefined;
const assistantError = (code: string) => new AssistantError(code);
const inside = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);
const batchItems = (call: ToolCall) => (Array.isArray(call.input.items) ? call.input.items.length : 1);
const nonActions = new Set(["select_tool_group", "request_access", "ask_user", "spawn_agents"]);
const isAction = (call: ToolCall) => !readOnlyToolNames.has(call.name) && !nonActions.has(call.name);
const transferIn = new Set(["upload", "upload_version"]);
const transferOut = new Set(["download", "download_version"]);

function textOf(message: Message | undefined): string | null {
  if (message === undefined) return null;
  if (typeof message.content === "string") return message.content;
  const texts = (message.content as ContentBlock[]).filter((block) => block.type === "text");
  return texts.length === 0 ? null : texts.map((block) => String(block.text ?? "")).join("");
}

const typedText = (message: Message | undefined) => {
  if (message === undefined) return "";
  if (typeof message.content === "string") return message.content;
  const first = (message.content as ContentBlock[])[0];
  return first?.type === "text" ? String(first.text ?? "") : "";
};

const lastOf = <T>(list: readonly T[]) => list[list.length - 1];

export class AssistantController {
  private readonly store: ReturnType<typeof createStore<ControllerSnapshot>>;
  private readonly native: NativeCall;
  private readonly storage: Storage;
  private readonly confirm: NonNullable<ControllerOptions["confirm"]>;
  private readonly pickFolder: FolderPicker;
  private readonly model: ModelTurn;
  private readonly helperModel: HelperModel;
  private readonly newId: () => string;
  private readonly now: () => number;
  private readonly busy: DiskBusyOptions | undefined;
  readonly journals: {
    descriptions: DescriptionJournal;
    shares: ShareJournal;
    uploadRequests: UploadRequestJournal;
    inbox: InboxJournal;
  };
  private readonly runtime: ToolRuntime;
  private readonly forks = new Map<string, ToolRuntime>();
  private readonly works = new Map<string, Work>();
  // The run of each conversation; a stopped run leaves it at once, while it
  // still ends in `live`.
  private readonly runs = new Map<string, RunRecord>();
  private readonly live = new Set<RunRecord>();
  private readonly settlements = new Map<string, Promise<void>>();
  private readonly late = new Set<Promise<unknown>>();
  private readonly lock: DiskLock<Owner>;
  private readonly progressRows = new Set<string>();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  private journalTimer: ReturnType<typeof setTimeout> | null = null;
  private journalAttempt = 0;
  private disposed = false;
  private disposing: Promise<void> | null = null;
  private granting = false;
  private consentRevision = 0;
  private consentChange = 0;
  private toolGroups = new Map<string, ToolGroup>();
  // Cards the user cancelled and the free space measured before each card,
  // keyed by the card's item list; runs whose batch holds the disk turn;
  // the conversation of each task-progress row.
  private readonly cancelledPlans = new WeakSet<PreparedItem[]>();
  private readonly spaceBefores = new WeakMap<PreparedItem[], number | undefined>();
  private readonly batchHeld = new WeakSet<RunRecord>();
  private readonly rowOwners = new Map<string, string>();
  private readonly undoFinished = new WeakMap<RunRecord, () => void>();

  constructor(
    private readonly api: ControllerApi,
    private readonly engine: ControllerEngine,
    private readonly userId: string,
    readonly notifications: NotificationManager = new NotificationManager(),
    options: ControllerOptions = {},
  ) {
    this.native = options.native ?? nativeCall;
    this.storage = options.storage ?? localStorage;
    this.confirm = options.confirm ?? confirmDialog;
    this.pickFolder = options.pickFolder ?? pickFolder;
    this.model = options.model ?? defaultModel(api);
    this.helperModel = options.helperModel ?? defaultHelperModel(api);
    this.newId = options.newId ?? (() => crypto.randomUUID());
    this.now = options.now ?? Date.now;
    this.busy = options.busy;
    this.journals = {
      descriptions: new DescriptionJournal(this.storage, userId),
      shares: new ShareJournal(this.storage, userId),
      uploadRequests: new UploadRequestJournal(this.storage, userId),
      inbox: new InboxJournal(this.storage, userId),
    };
    this.runtime = new ToolRuntime({
      native: this.native,
      api,
      transfers: engine,
      userId,
      privacyOf: async () => {
        throw assistantError("not_available");
      },
      ...(this.busy !== undefined ? { busy: this.busy } : {}),
      ...options.runtime?.(this.journals),
    });
    this.lock = new DiskLock<Owner>({
      prepare: (_owner, signal) => this.readJournalNow(signal).then(() => undefined),
      taken: () => this.update({ journalReady: false }),
      released: () => this.refreshJournal(),
    });
    this.store = createStore<ControllerSnapshot>(initialSnapshot());
  }

  subscribe = (listener: Listener) => this.store.subscribe(listener);
  getSnapshot = () => this.store.getSnapshot();

  private get state(): ControllerSnapshot {
    return this.store.getSnapshot();
  }

  private update(change: Partial<ControllerSnapshot>): void {
    if (this.disposed && this.disposing === null) return;
    this.store.set({ ...this.state, ...change });
  }

  private conversation(id: string | null): Conversation | undefined {
    return id === null ? undefined : this.state.conversations.find((one) => one.id === id);
  }

  private replaceConversation(id: string, change: (conversation: Conversation) => Conversation): void {
    this.update({ conversations: this.state.conversations.map((one) => (one.id === id ? change(one) : one)) });
  }

  private work(id: string): Work {
    let work = this.works.get(id);
    if (work === undefined) {
      work = emptyWork();
      this.works.set(id, work);
    }
    return work;
  }

  // Changes a conversation's work and, for the current one, the snapshot.
  private setWork(id: string, change: Partial<Work>): void {
    const work = { ...this.work(id), ...change };
    this.works.set(id, work);
    this.syncProgressRow(id, work);
    if (this.state.current === id) this.update(work);
  }

  private publishWorking(): void {
    this.update({ workingIds: [...this.runs.keys()] });
  }

  private ownerOf(id: string): Owner {
    return { id, title: this.conversation(id)?.title ?? "" };
  }

  // ---- initialisation and disposal ----

  initialize(force = false): Promise<void> {
    return inPageChain(async () => {
      if (this.disposed || (this.state.ready && !force)) return;
      try {
        await this.initializeNow();
      } catch (error) {
        this.update({ error });
      }
    });
  }

  private async initializeNow(): Promise<void> {
    const roots = stringList(await this.native("assistant_open", { userId: this.userId }));
    const suggestions = stringList(await this.native("assistant_suggestions").catch(() => []));
    let conversations: Conversation[] = [];
    let archivedChanges: ArchivedPlan[] = [];
    let storageFailed = false;
    let setAside = 0;
    try {
      const loaded = loadConversations(this.storage, this.userId, this.now());
      conversations = loaded.conversations as Conversation[];
      setAside = loaded.setAside;
      archivedChanges = loadArchivedChanges(this.storage, this.userId);
    } catch {
      storageFailed = true;
    }
    await this.importSources(conversations, archivedChanges);
    const journal = await this.readJournalNow().catch(() => this.state.journal);
    const first = conversations[0];
    const work = first === undefined ? emptyWork() : { ...this.work(first.id), completed: first.completed ?? [], remaining: first.remaining ?? [] };
    if (first !== undefined) {
      work.error = first.runState === "interrupted" ? assistantError("assistant_stopped") : null;
      this.works.set(first.id, work);
    }
    this.update({
      ...work,
      roots,
      suggestions,
      conversations,
      archivedChanges,
      current: first?.id ?? null,
      journal,
      journalReady: true,
      ready: !storageFailed,
    });
    if (storageFailed) this.update({ error: assistantError("assistant_storage_failed"), persistenceError: "assistant_storage_failed" });
    else if (conversations.length === 0) this.newConversation();
    if (setAside > 0) this.update({ error: assistantError("assistant_conversations_set_aside") });
    void this.refreshUsage(false);
  }

  private async importSources(conversations: readonly Conversation[], archived: readonly ArchivedPlan[]): Promise<void> {
    const visits = [
      ...conversations.flatMap((one) => visitsOf((one.completed ?? []) as never, one.messages)),
      ...visitsOf(archived as never, []),
    ];
    const sources = cloudCopySources(visits);
    for (let start = 0; start < sources.length; start += maxImportsPerCall) {
      await this.native("assistant_content_sources", { imports: sources.slice(start, start + maxImportsPerCall) });
    }
  }

  dispose(): Promise<void> {
    if (this.disposing !== null) return this.disposing;
    for (const timer of [this.saveTimer, this.draftTimer, this.journalTimer]) if (timer !== null) clearTimeout(timer);
    this.saveTimer = this.draftTimer = this.journalTimer = null;
    for (const [id, run] of this.runs) {
      if (run.kind !== "loop") continue;
      this.replaceConversation(id, (one) => ({ ...one, runState: "interrupted", remaining: [...run.pending] }));
    }
    this.writeNow();
    this.disposed = true;
    this.notifications.dispose();
    for (const id of this.progressRows) taskProgressFor(this.engine).set(id, null);
    this.progressRows.clear();
    const runs = [...this.live];
    for (const run of runs) {
      if (run.abort.signal.aborted) continue;
      run.abort.abort(assistantError("assistant_stopped"));
      this.native("assistant_cancel", { activityId: run.activityId }).catch(() => console.warn("assistant_cancel_failed"));
    }
    this.store.clear();
    this.disposing = inPageChain(async () => {
      await Promise.allSettled(runs.map((run) => run.done));
      this.runtime.clear();
      for (const fork of this.forks.values()) fork.clear();
      this.forks.clear();
      // A close that failed may have left a consent to read contents
      // unforgotten: the caller hears of it.
      await this.native("assistant_close");
    });
    return this.disposing;
  }

  // ---- persistence ----

  save(force = false): void {
    if (!this.state.ready || this.disposed) return;
    if (this.runs.size > 0 && !force) {
      this.saveTimer ??= setTimeout(() => {
        this.saveTimer = null;
        this.writeNow();
      }, deferredSaveMs);
      return;
    }
    this.writeNow();
  }

  // Nothing is written once disposed: the user may have signed out and
  // the storage been cleared.
  private writeNow(): void {
    if (!this.state.ready || this.disposed) return;
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    try {
      saveConversations(this.storage, this.userId, this.state.conversations as StoredConversation[]);
      if (this.state.persistenceError !== null) this.update({ persistenceError: null });
    } catch (error) {
      const code = codeOf(error) === "assistant_history_full" ? "assistant_history_full" : "assistant_storage_failed";
      this.update({ persistenceError: code });
    }
  }

  private storedBytes(conversations: readonly Conversation[]): number {
    return utf8Length(storedConversationsText(conversations as StoredConversation[]));
  }

  // ---- conversations ----

  newConversation(): void {
    if (this.disposed) return;
    const conversations = this.state.conversations;
    if (conversations.length >= maxConversations || this.storedBytes(conversations) > newConversationLimitBytes) {
      this.update({ error: assistantError("assistant_history_full"), persistenceError: "assistant_history_full" });
      return;
    }
    const now = this.now();
    const conversation: Conversation = {
      id: this.newId(),
      title: catalogue().assistant.untitled,
      messages: [],
      quality: "standard",
      draft: "",
      createdAt: now,
      updatedAt: now,
    };
    this.update({ conversations: [conversation, ...conversations] });
    this.select(conversation.id);
    this.save();
  }

  select(id: string): void {
    const conversation = this.conversation(id);
    if (conversation === undefined) return;
    const work = this.works.get(id) ?? {
      ...emptyWork(),
      completed: conversation.completed ?? [],
      remaining: conversation.remaining ?? [],
      error: conversation.runState === "interrupted" ? assistantError("assistant_stopped") : null,
    };
    this.works.set(id, work);
    this.update({ ...work, current: id, view: "chat" });
  }

  rename(id: string, title: string): void {
    const trimmed = title.trim().slice(0, maxTitle);
    if (trimmed === "") return;
    this.replaceConversation(id, (one) => ({ ...one, title: trimmed }));
    this.save();
  }

  pin(id: string): void {
    this.replaceConversation(id, (one) => {
      const { pinned, ...rest } = one;
      return pinned ? rest : { ...rest, pinned: true };
    });
    this.save();
  }

  async deleteConversation(id: string): Promise<void> {
    const conversation = this.conversation(id);
    if (conversation === undefined || this.runs.has(id)) return;
    const texts = catalogue().assistant;
    if (!(await this.confirm(texts.deleteChatConfirm, { okLabel: texts.deleteChat }))) return;
    try {
      archiveConversationPlans(this.storage, this.userId, conversation as StoredConversation);
    } catch {
      this.update({ error: assistantError("assistant_storage_failed") });
      return;
    }
    this.works.delete(id);
    this.forks.delete(id);
    const conversations = this.state.conversations.filter((one) => one.id !== id);
    this.update({ conversations, archivedChanges: this.readArchive(), changesRevision: this.state.changesRevision + 1 });
    if (this.state.current === id) {
      if (conversations[0] !== undefined) this.select(conversations[0].id);
      else this.newConversation();
    }
    this.save(true);
  }

  private readArchive(): ArchivedPlan[] {
    try {
      return loadArchivedChanges(this.storage, this.userId);
    } catch {
      return this.state.archivedChanges;
    }
  }

  quality(level: Quality): void {
    const id = this.state.current;
    if (id === null || this.runs.has(id)) return;
    this.replaceConversation(id, (one) => ({ ...one, quality: level }));
    this.save();
  }

  draft(text: string): void {
    const id = this.state.current;
    if (id === null) return;
    this.replaceConversation(id, (one) => ({ ...one, draft: text.slice(0, maxMessageText) }));
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => {
      this.draftTimer = null;
      this.save();
    }, draftSaveMs);
  }

  draftContext(context: FileContext | undefined, removedIds: string[]): void {
    const id = this.state.current;
    if (id === null) return;
    this.replaceConversation(id, (one) => {
      const { draftContext: _dropped, ...rest } = one;
      return { ...rest, ...(context !== undefined ? { draftContext: context } : {}), removedContext: [...removedIds] };
    });
    this.save();
  }

  show(view: View): void {
    this.update({ view });
  }

  // ---- sending and runs ----

  send(text: string, fileContext?: FileContext): boolean {
    const id = this.state.current;
    const conversation = this.conversation(id);
    const trimmed = text.trim();
    if (!this.state.ready || conversation === undefined || id === null || trimmed === "" || text.length > maxMessageText) return false;
    const work = this.work(id);
    if (work.question !== null) {
      this.answer(trimmed);
      this.replaceConversation(id, (one) => ({ ...one, draft: "" }));
      return true;
    }
    const run = this.runs.get(id);
    if (run !== undefined) {
      if (work.plan === null) return false;
      this.replacePlan(id, run);
    }
    const message = userMessageWithContext(trimmed, fileContext);
    const blocks = typeof message.content === "string" ? [message.content] : (message.content as ContentBlock[]).map((block) => String(block.text ?? ""));
    if (blocks.some((block) => block.length > maxBlockText)) {
      this.setWork(id, { error: assistantError("assistant_limit") });
      return false;
    }
    const now = this.now();
    const next: Conversation = {
      ...this.conversation(id)!,
      draft: "",
      updatedAt: now,
      messages: [...this.conversation(id)!.messages, message],
      ...(conversation.messages.length === 0 ? { title: trimmed.slice(0, 80) } : {}),
    };
    const { draftContext: _context, ...withoutContext } = next;
    const candidate = this.state.conversations.map((one) => (one.id === id ? withoutContext : one));
    if (this.storedBytes(candidate) > sendLimitBytes) {
      this.setWork(id, { error: assistantError("assistant_history_full") });
      this.update({ persistenceError: "assistant_history_full" });
      return false;
    }
    this.update({ conversations: candidate });
    void this.start(id, undefined, fileContext);
    return true;
  }

  // A new request while a plan waits: the card is recorded as cancelled and
  // replaced, and the run stops.
  private replacePlan(id: string, run: RunRecord): void {
    const plan = this.work(id).plan;
    run.replaced = true;
    run.pending = [];
    if (plan !== null) plan.resolve({ selected: [], trashOriginals: false, secondConfirmed: [] });
    this.stop(id);
    this.replaceConversation(id, (one) => ({ ...one, remaining: [] }));
    this.setWork(id, { remaining: [] });
  }

  answer(text: string): void {
    const id = this.state.current;
    const question = id === null ? null : this.work(id).question;
    if (id === null || question === null) return;
    this.setWork(id, { question: null });
    question.resolve(text.trim().slice(0, 1_000));
  }

  retry(): void {
    const id = this.state.current;
    const conversation = this.conversation(id);
    if (id === null || conversation === undefined || this.runs.has(id)) return;
    if (lastOf(conversation.messages)?.role !== "user") return;
    const error = this.work(id).error;
    if (error instanceof AssistantError && error.retryAt > this.now()) return;
    void this.start(id);
  }

  resume(): void {
    const id = this.state.current;
    const conversation = this.conversation(id);
    if (id === null || conversation === undefined || this.runs.has(id)) return;
    const remaining = (conversation.remaining ?? []).map((action) => ({ ...action, id: this.newToolId() }));
    if (remaining.length === 0) return;
    this.appendUserText(id, catalogue().assistant.resumeRequest);
    void this.start(id, remaining);
  }

  private newToolId(): string {
    return `toolu_${this.newId().replace(/-/g, "")}`;
  }

  regenerate(): void {
    const id = this.state.current;
    const conversation = this.conversation(id);
    if (id === null || conversation === undefined || this.runs.has(id)) return;
    const last = lastOf(conversation.messages);
    if (last?.role !== "assistant" || textOf(last) === null || Array.isArray(last.content) && (last.content as ContentBlock[]).some((block) => block.type === "tool_use")) return;
    this.replaceConversation(id, (one) => ({ ...one, messages: one.messages.slice(0, -1) }));
    void this.start(id);
  }

  private appendUserText(id: string, text: string): void {
    this.replaceConversation(id, (one) => ({
      ...one,
      updatedAt: this.now(),
      messages: [...one.messages, { role: "user", content: text } as Message],
    }));
  }

  stop(conversationId: string | null = this.state.current): void {
    if (conversationId === null) return;
    const run = this.runs.get(conversationId);
    if (run === undefined) return;
    run.abort.abort(assistantError("assistant_stopped"));
    if (run.kind === "undo") {
      this.native("assistant_cancel", { activityId: run.activityId }).catch(() => console.warn("assistant_cancel_failed"));
      return;
    }
    const conversation = this.conversation(conversationId);
    if (conversation !== undefined) {
      const last = lastOf(conversation.messages);
      const helpers = (conversation.helpers ?? []).map((helper) =>
        helper.status === "queued" || helper.status === "working" ? { ...helper, status: "stopped" as const, finishedAt: this.now() } : helper,
      );
      let messages = conversation.messages;
      if (last?.role === "user" || run.toolTurn) {
        const text = run.replaced ? catalogue().assistantPolish.planReplaced : errorMessage(assistantError("assistant_stopped"));
        const marker = { role: "assistant", content: [{ type: "text", text }] } as Message;
        run.stopMarker = marker;
        run.stopBoundary = messages.length;
        messages = [...messages, marker];
      }
      this.replaceConversation(conversationId, (one) => ({
        ...one,
        messages,
        helpers,
        runState: "interrupted",
        remaining: [...run.pending],
      }));
    }
    this.setWork(conversationId, {
      ...emptyWork(),
      completed: this.work(conversationId).completed,
      remaining: [...run.pending],
      error: assistantError("assistant_stopped"),
    });
    this.runs.delete(conversationId);
    this.publishWorking();
    this.native("assistant_cancel", { activityId: run.activityId }).catch(() => console.warn("assistant_cancel_failed"));
    this.save(true);
  }

  private initialPrivacy(conversation: Conversation, fileContext?: FileContext): NoticePrivacy {
    if (conversation.messages.length !== 1) return "unknown";
    const only = conversation.messages[0]!;
    if (typeof only.content === "string") return "standard";
    const atRoot =
      fileContext !== undefined && fileContext.folderId === null && !fileContext.inTrash && fileContext.selectedItems.length === 0;
    return atRoot ? "standard" : "unknown";
  }

  private async start(id: string, pendingActions?: ToolCall[], fileContext?: FileContext): Promise<void> {
    if (this.runs.has(id) || this.disposed) return;
    this.redactIfRevoked(id);
    const conversation = this.conversation(id);
    if (conversation === undefined) return;
    const abort = new AbortController();
    const activityId = this.newId();
    const previous = this.settlements.get(id) ?? Promise.resolve();
    let settle!: () => void;
    const settled = new Promise<void>((resolve) => (settle = resolve));
    this.settlements.set(id, settled);
    let finished!: () => void;
    const done = new Promise<void>((resolve) => (finished = resolve));
    const firstUser = conversation.messages.findLast((message) => message.role === "user" && textOf(message) !== null);
    const run = newRunRecord({
      kind: "loop",
      conversationId: id,
      activityId,
      abort,
      pending: [...(pendingActions ?? [])],
      synced: conversation.messages.length,
      privacy: this.initialPrivacy(conversation, fileContext),
      consentRevision: this.consentRevision,
      group: this.toolGroups.get(id) ?? "core",
      taskTitle: (typedText(firstUser) || conversation.title).slice(0, 200),
      loopMessages: [...conversation.messages],
      done,
    });
    const activate = () => this.activate(run);
    run.runtime = (this.forks.get(id) ?? this.runtime).fork(activityId, activate, abort.signal);
    this.forks.set(id, run.runtime);
    this.runs.set(id, run);
    this.live.add(run);
    this.publishWorking();
    this.replaceConversation(id, (one) => ({ ...one, runState: "working", ...(pendingActions ? {} : { remaining: [] }) }));
    this.setWork(id, {
      busy: true,
      error: null,
      text: "",
      queued: false,
      waitingFor: null,
      timeline: [],
      progress: null,
      ...(pendingActions ? {} : { remaining: [] }),
    });
    let failure: unknown = null;
    try {
      await previous;
      abort.signal.throwIfAborted();
      // The previous run's late messages are in by now.
      run.loopMessages = [...(this.conversation(id)?.messages ?? [])];
      run.synced = run.loopMessages.length;
      await new ToolLoop(this.loopDependencies(run, pendingActions)).run(run.loopMessages, abort.signal, this.loopCallbacks(run));
      if (!abort.signal.aborted) this.notifyEnd(run);
    } catch (error) {
      failure = abort.signal.aborted ? assistantError("assistant_stopped") : error;
      if (!abort.signal.aborted && !run.notifiedError) {
        run.notifiedError = true;
        this.notifications.emit({ runId: activityId, conversationId: id, kind: "error", privacy: run.privacy });
      }
    } finally {
      settle();
      this.finishRun(run, failure);
      this.live.delete(run);
      finished();
    }
  }

  private finishRun(run: RunRecord, failure: unknown): void {
    const id = run.conversationId;
    if (this.runs.get(id) === run) {
      const aborted = run.abort.signal.aborted;
      this.replaceConversation(id, (one) => {
        const { runState: _state, ...rest } = one;
        return aborted ? { ...rest, runState: "interrupted" } : rest;
      });
      this.runs.delete(id);
      this.publishWorking();
      this.setWork(id, {
        busy: false,
        plan: null,
        question: null,
        accessRequest: null,
        executingPlan: null,
        preparingCount: 0,
        progress: null,
        queued: false,
        waitingFor: null,
        ...(failure !== null ? { error: failure } : {}),
      });
      this.writeNow();
    }
    if (run.activated) {
      this.native("assistant_activity", { active: false, activityId: run.activityId }).catch(() => undefined);
    }
    if (!this.disposed) void this.refreshUsage(false);
  }

  // The native activity, registered once, before the first native command.
  private activate(run: RunRecord): Promise<void> {
    run.registered ??= (async () => {
      await withActivityTimeout(() => this.native("assistant_activity", { active: true, activityId: run.activityId }), {
        signal: new AbortController().signal,
        idleMs: activityLimitMs,
      });
      run.activated = true;
      if (run.abort.signal.aborted) {
        run.activated = false;
        await this.native("assistant_activity", { active: false, activityId: run.activityId }).catch(() => undefined);
      }
    })().catch((error: unknown) => {
      run.registered = null;
      throw error;
    });
    return run.registered;
  }

  private redactIfRevoked(id: string, run?: RunRecord): boolean {
    if (run !== undefined && run.consentRevision === this.consentRevision) return false;
    const conversation = this.conversation(id);
    if (conversation === undefined) return false;
    const redacted = redactMessages(conversation.messages, "consent");
    this.replaceConversation(id, (one) => ({ ...one, messages: redacted }));
    if (run !== undefined) {
      run.consentRevision = this.consentRevision;
      const loop = redactMessages(run.loopMessages, "consent");
      run.loopMessages.splice(0, run.loopMessages.length, ...loop);
    }
    return true;
  }

  private loopDependencies(run: RunRecord, pendingActions?: ToolCall[]): ToolLoopDependencies {
    const id = run.conversationId;
    let first = pendingActions !== undefined;
    const budget = new HelperBudget();
    const texts = () => catalogue().assistant;
    return {
      stream: async (messages, signal, onText) => {
        if (first) {
          first = false;
          const blocks = pendingActions!.map((action) => ({ type: "tool_use", id: action.id, name: action.name, input: action.input }));
          run.replyBlocks = blocks;
          return { blocks, tools: pendingActions!, costMicroUsd: 0, servedModel: this.state.model ?? "", stopReason: "tool_use" };
        }
        const conversation = this.conversation(id)!;
        const result = await this.model({
          conversation,
          roots: this.state.roots,
          messages,
          group: run.group,
          signal,
          onText,
          onToolCount: (count) => this.setWork(id, { preparingCount: count }),
          onContentRoots: (roots) => this.update({ contentRoots: roots }),
          beforeSend: () => {
            if (run.consentRevision !== this.consentRevision) {
              const redacted = redactMessages(messages, "consent");
              messages.splice(0, messages.length, ...redacted);
              this.redactIfRevoked(id, run);
            }
          },
        });
        run.replyBlocks = result.blocks;
        return result;
      },
      selectToolGroup: (group) => {
        run.group = group;
        this.toolGroups.set(id, group);
      },
      beginTurn: (calls) => {
        run.toolTurn = true;
        const actions = calls.filter(isAction);
        if (actions.reduce((sum, call) => sum + batchItems(call), 0) > qualityActions) this.raiseQuality(id);
        run.pending = actions;
        this.replaceConversation(id, (one) => ({ ...one, remaining: [...actions] }));
        this.setWork(id, { remaining: [...actions] });
        run.runtime.beginTurn();
      },
      read: (call, signal) => this.logged(run, call, () => this.read(run, call, signal)),
      prepare: (call, _operationId, signal) => this.logged(run, call, () => this.prepare(run, call, signal)),
      approve: (items, signal) => this.approve(run, items, signal),
      execute: (item, decision, context, signal) => {
        if (item.action.name === "undo_changes") return this.executeUndoItem(run, item, decision, context, signal);
        return run.runtime.execute(item, signal, decision, context);
      },
      question: (call, signal) =>
        this.waitFor<string>(run, "question", signal, (resolve) => this.setWork(id, { question: { action: call, resolve } })),
      requestAccess: async (call, signal) => {
        const granted = await this.waitFor<boolean>(run, "access", signal, (resolve) => {
          const request: AccessRequest = {
            id: call.id,
            place: String(call.input.place ?? "folder"),
            ...(typeof call.input.path === "string" ? { path: call.input.path } : {}),
            resolve,
          };
          this.setWork(id, { accessRequest: request });
        });
        if (granted) run.registered = null;
        return { granted, roots: granted ? this.state.roots : [] };
      },
      spawn: async (call, signal) => {
        run.privacy = "unknown";
        const conversation = this.conversation(id)!;
        const result = await runHelpers({
          tasks: (call.input.tasks ?? []) as HelperTask[],
          roots: this.state.roots,
          signal,
          budget,
          answerIndex: conversation.messages.length,
          changed: (records) =>
            this.replaceConversation(id, (one) => ({ ...one, helpers: records as unknown as Conversation["helpers"] })),
          reader: (roots) => (inner, innerSignal) => run.runtime.read(inner, innerSignal, roots),
          stream: (messages, innerSignal, tokens) => this.helperModel(messages, innerSignal, tokens),
          error: (error) => errorMessage(error),
          cost: (micro) => this.update({ cost: this.state.cost + micro }),
        });
        const found = result.helpers.reduce((sum, helper) => sum + helper.count, 0);
        if (found > qualityItems) this.raiseQuality(id);
        return result;
      },
      error: (error) => errorMessage(error),
      truncated: () => catalogue().assistant.truncated,
      skipped: () => texts().skipped,
      cancelled: () => texts().cancelled,
      transferProgress: (operationId) => this.engine.assistantProgress?.(operationId) ?? { token: "", active: false },
      ...(this.engine.subscribe ? { subscribeProgress: (listener: () => void) => this.engine.subscribe!(listener) } : {}),
      cancelTimedOut: () => {
        this.native("assistant_cancel", { activityId: run.activityId }).catch(() => console.warn("assistant_cancel_failed"));
      },
      acquirePreparation: async (call, signal) =>
        call.name === "trash_local" || call.name === "trash_cloud" ? this.diskTurn(id, signal) : () => undefined,
      acquireExecution: async (_item, signal) => (this.lock.holder?.id === id && this.batchHeld.has(run) ? () => undefined : this.diskTurn(id, signal)),
      beginExecutionBatch: async (items, decision, signal) => {
        const batched = items.some(
          (item) => ["move_local", "rename_local", "undo_changes"].includes(item.action.name) && isItemApproved(item, decision),
        );
        if (!batched) return () => undefined;
        const release = await this.diskTurn(id, signal);
        const batchId = this.newId();
        try {
          await this.activate(run);
          await retryWhileDiskBusy(() => this.native("assistant_source_batch", { id: batchId, active: true, activityId: run.activityId }), signal, this.busy);
        } catch (error) {
          release();
          throw error;
        }
        this.batchHeld.add(run);
        return () => {
          this.batchHeld.delete(run);
          void retryWhileDiskBusy(() => this.native("assistant_source_batch", { id: batchId, active: false, activityId: run.activityId }), null, this.busy)
            .catch(() => console.warn("assistant_source_batch_failed"))
            .finally(release);
        };
      },
      executionStarted: (item) => {
        run.pending = run.pending.filter((action) => action.id !== item.action.id);
        this.replaceConversation(id, (one) => ({ ...one, remaining: (one.remaining ?? []).filter((action) => action.id !== item.action.id) }));
        this.setWork(id, { remaining: this.work(id).remaining.filter((action) => action.id !== item.action.id) });
      },
      remapRemaining: (action) => run.runtime.remapRemaining(action),
      newId: this.newId,
    };
  }

  private raiseQuality(id: string): void {
    this.replaceConversation(id, (one) => ({ ...one, quality: "high" }));
  }

  private loopCallbacks(run: RunRecord) {
    const id = run.conversationId;
    return {
      changed: () => {
        run.toolTurn = false;
        this.syncMessages(run);
        // The streamed reply is one of the messages now: shown again as the
        // live reply, the answer would appear twice.
        if (this.work(id).text !== "") this.setWork(id, { text: "" });
        this.save();
      },
      text: (text: string) => this.setWork(id, { text }),
      usage: (cost: number, model: string) => this.update({ cost: this.state.cost + cost, ...(model ? { model } : {}) }),
      progress: (done: number, total: number, detail?: { filesTotal: number; bytesTotal: number; filesDone: number; bytesDone: number }) =>
        this.setWork(id, { progress: { done, total, ...(detail ?? {}) } }),
      settling: (item: PreparedItem, running: Promise<unknown>, journalIds: string[]) => this.followLate(run, item, running, journalIds),
      completed: (items: PreparedItem[], results: ToolResultBlock[], journalIds: string[], remaining: ToolCall[]) =>
        this.completePlan(run, items, results, journalIds, remaining),
    };
  }

  // The loop's messages into the conversation; after a stop, only the new
  // ones, placed before the stop marker.
  private syncMessages(run: RunRecord): void {
    const id = run.conversationId;
    const added = run.loopMessages.slice(run.synced);
    run.synced = run.loopMessages.length;
    if (run.stopBoundary === undefined) {
      this.replaceConversation(id, (one) => ({ ...one, messages: [...run.loopMessages], updatedAt: this.now() }));
      return;
    }
    const boundary = run.stopBoundary;
    run.stopBoundary += added.length;
    this.replaceConversation(id, (one) => ({
      ...one,
      messages: [...one.messages.slice(0, boundary), ...added, ...one.messages.slice(boundary)],
    }));
  }

  private async waitFor<T>(run: RunRecord, reason: WaitingReason, signal: AbortSignal, publish: (resolve: (value: T) => void) => void): Promise<T> {
    signal.throwIfAborted();
    this.notifications.emit({ runId: run.activityId, conversationId: run.conversationId, kind: "waiting", privacy: run.privacy, waitingFor: reason });
    return new Promise<T>((resolve, reject) => {
      const onAbort = () => reject(signal.reason);
      signal.addEventListener("abort", onAbort, { once: true });
      publish((value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      });
    });
  }

  private diskTurn(id: string, signal: AbortSignal): Promise<() => void> {
    const blocked = (by: Owner | null) => {
      if (by !== null && by.id !== id) this.setWork(id, { queued: true, waitingFor: this.ownerOf(by.id) });
    };
    return this.lock.acquire(this.ownerOf(id), signal, blocked).then((release) => {
      this.setWork(id, { queued: false, waitingFor: null });
      return release;
    });
  }

  // ---- reads and preparations ----

  private async logged<T>(run: RunRecord, call: ToolCall, work: () => Promise<T>): Promise<T> {
    const id = run.conversationId;
    const input = call.input;
    const path = typeof input.path === "string" ? input.path : undefined;
    const label =
      call.name === "read_local_text" && path !== undefined
        ? baseName(path)
        : String(input.path ?? input.query ?? input.sourcePath ?? "");
    const entry: Activity = {
      id: this.newId(),
      actionId: call.id,
      name: call.name,
      label,
      startedAt: this.now(),
      answerIndex: this.conversation(id)?.messages.length ?? 0,
    };
    this.changeActivity(run, entry);
    try {
      const value = await work();
      this.describeRead(run, call, entry, value);
      return value;
    } finally {
      entry.duration = this.now() - entry.startedAt;
      this.changeActivity(run, entry);
      this.save();
    }
  }

  private changeActivity(run: RunRecord, entry: Activity): void {
    const id = run.conversationId;
    const copy = { ...entry };
    const put = (list: readonly Activity[]) =>
      list.some((one) => one.id === entry.id) ? list.map((one) => (one.id === entry.id ? copy : one)) : [...list, copy];
    this.setWork(id, { timeline: put(this.work(id).timeline) });
    this.replaceConversation(id, (one) => ({ ...one, activities: put(one.activities ?? []) }));
  }

  private describeRead(run: RunRecord, call: ToolCall, entry: Activity, value: unknown): void {
    if (call.name === "read_local_text" && isObject(value)) {
      if (typeof value.name === "string") entry.label = value.name;
      if (typeof value.kind === "string" && typeof value.chars === "number") {
        entry.content = { kind: value.kind, chars: value.chars, ...(typeof value.pages === "number" ? { pages: value.pages } : {}) };
      }
    }
    if ((call.name === "list_local" || call.name === "find_local") && isObject(value) && Array.isArray(value.items)) {
      const items = value.items.filter(isObject);
      const files = items.filter((item) => item.kind !== "folder" && typeof item.path === "string");
      const fresh = files.filter((item) => !run.turnItems.has(item.path as string));
      for (const item of files) run.turnItems.add(item.path as string);
      if (fresh.length > 0) {
        entry.count = fresh.length;
        entry.bytes = fresh.reduce((sum, item) => sum + (typeof item.size === "number" ? item.size : 0), 0);
        entry.groups = new Set(fresh.map((item) => extensionOf(String(item.name ?? item.path)))).size;
      }
      if (run.turnItems.size > qualityItems) this.raiseQuality(run.conversationId);
      const path = String(call.input.path ?? "");
      const whole = call.name === "list_local" && !call.input.cursor && value.limited !== true && value.nextCursor == null;
      if (whole) {
        run.listedWhole.add(path);
        run.wholeListing = { path, files: files.map((item) => item.path as string) };
      } else if (run.listedWhole.has(path)) {
        run.listedWhole.delete(path);
        if (run.wholeListing?.path === path) run.wholeListing = null;
      }
    }
    if (readOnlyToolNames.has(call.name) && !["list_local", "stat_local"].includes(call.name)) run.privacy = run.privacy === "private" ? "private" : "unknown";
  }

  private async read(run: RunRecord, call: ToolCall, signal: AbortSignal): Promise<unknown> {
    if (call.name === "recent_changes") {
      return recentChanges(this.getChangeTasks(), this.state.journalReady ? this.state.journal : null);
    }
    const revision = this.consentRevision;
    const value = await run.runtime.read(call, signal);
    if (call.name === "read_local_text" && revision !== this.consentRevision) {
      throw assistantError("assistant_content_consent_required");
    }
    return value;
  }

  private async prepare(run: RunRecord, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    if (call.name === "undo_changes") {
      const task = this.getChangeTasks().find((one) => one.id === call.input.taskId);
      return undoCard(call, task, () => planUndo(task!, this.state.journal, (action) => run.runtime.prepare(action as ToolCall, signal), this.newId));
    }
    const conversation = this.conversation(run.conversationId)!;
    const folder = call.name === "upload" ? documentUploadFolder(run.loopMessages.length ? run.loopMessages : conversation.messages) : null;
    let steered = call;
    if (folder !== null && (call.input.folderId === "" || call.input.folderId === undefined)) {
      steered = { ...call, input: { ...call.input, folderId: folder } };
    }
    const item = await run.runtime.prepare(steered, signal);
    if (folder !== null && item.blockedReason === undefined) {
      const notDocument = item.folderInfo !== undefined || (item.children?.length ?? 0) > 0 || !isDocumentName(baseName(item.label));
      if (notDocument) item.blockedReason = catalogue().round2bResults.documentsOnly;
    }
    return item;
  }

  // ---- approval ----

  private keptFiles(run: RunRecord, items: readonly PreparedItem[]): { keptFiles?: string[]; keptFolder?: string } {
    if (run.listedWhole.size !== 1 || run.wholeListing === null) return {};
    const { path, files } = run.wholeListing;
    const touched = new Set<string>();
    for (const item of items) {
      if (item.blockedReason !== undefined) continue;
      const paths = [
        item.label,
        ...(item.children ?? []).map((child) => child.label),
        ...(item.renames ?? []).flatMap((row) => (row.path !== undefined ? [row.path] : [])),
      ];
      for (const file of files) if (paths.some((one) => inside(file, one))) touched.add(file);
    }
    if (touched.size === 0) return {};
    return { keptFiles: files.filter((file) => !touched.has(file)), keptFolder: path };
  }

  private async diskSpace(): Promise<number | undefined> {
    try {
      const bytes = await this.native("assistant_disk_space");
      return typeof bytes === "number" && Number.isSafeInteger(bytes) ? bytes : undefined;
    } catch {
      return undefined;
    }
  }

  private approve(run: RunRecord, items: PreparedItem[], signal: AbortSignal): Promise<Decision> {
    const id = run.conversationId;
    run.privacy = planPrivacy(items, run.privacy);
    const planId = this.newId();
    return (async () => {
      const spaceBefore = await this.diskSpace();
      this.spaceBefores.set(items, spaceBefore);
      const kept = this.keptFiles(run, items);
      return this.waitFor<Decision>(run, "plan", signal, (resolve) => {
        const plan: PendingPlan = { id: planId, items, ...kept, resolve };
        if (items.length > 0 && items.every((item) => item.action.name === "upload")) {
          plan.changeUploadDestination = (folder) => this.changeUploadDestination(planId, folder);
        }
        this.setWork(id, { plan });
      });
    })();
  }

  async decide(planId: string, selectedIds: string[], trashOriginals: boolean, changeExtensions = false): Promise<boolean> {
    const id = this.state.current;
    const run = id === null ? undefined : this.runs.get(id);
    const plan = id === null ? null : this.work(id).plan;
    if (id === null || run === undefined || plan === null || plan.id !== planId || run.abort.signal.aborted) {
      this.reportDecisionError(id, "assistant_plan_expired");
      return false;
    }
    const known = new Set(plan.items.flatMap((item) => [item.action.id, ...[...(item.children ?? []), ...(item.renames ?? []), ...(item.metadata ?? [])].map((row) => row.id)]));
    if (selectedIds.some((one) => !known.has(one))) {
      this.reportDecisionError(id, "assistant_invalid_decision");
      return false;
    }
    let secondConfirmed: string[] = [];
    if (approvalMode(plan.items, selectedIds, "click") === "confirm") {
      const unverified = unverifiedTrash(plan.items, selectedIds);
      const texts = catalogue().assistant;
      const message = `${texts.noCopyConfirm}\n\n${unverified.map((item) => safeLabel(item.label)).join("\n")}`;
      let yes: boolean;
      try {
        yes = await this.confirm(message, { okLabel: texts.trashWithoutCopy });
      } catch (error) {
        // Nothing was decided: the card stays for another try.
        this.setWork(id, { error });
        return false;
      }
      if (this.work(id).plan?.id !== planId || run.abort.signal.aborted) {
        this.reportDecisionError(id, "assistant_plan_expired");
        return false;
      }
      if (yes) secondConfirmed = unverified.map((item) => item.action.id);
    }
    this.setWork(id, { plan: null, executingPlan: plan });
    if (selectedIds.length > 0) this.notifications.requestPermission();
    const decision = { selected: [...selectedIds], trashOriginals, secondConfirmed, changeExtensions };
    this.dropRefused(run, plan.items, decision);
    plan.resolve(decision);
    return true;
  }

  // What the user declined or deselected is never left for Resume.
  private dropRefused(run: RunRecord | undefined, items: readonly PreparedItem[], decision: Decision): void {
    if (run === undefined) return;
    const refused = new Set(items.filter((item) => !isItemApproved(item, decision)).map((item) => item.action.id));
    if (refused.size === 0) return;
    const kept = (actions: readonly ToolCall[]) => actions.filter((action) => !refused.has(action.id));
    run.pending = kept(run.pending);
    this.replaceConversation(run.conversationId, (one) => ({ ...one, remaining: kept(one.remaining ?? []) }));
    this.setWork(run.conversationId, { remaining: kept(this.work(run.conversationId).remaining) });
  }

  private reportDecisionError(id: string | null, code: string): void {
    if (id !== null) this.setWork(id, { error: assistantError(code) });
    else this.update({ error: assistantError(code) });
  }

  cancelPlan(planId: string): void {
    const id = this.state.current;
    const plan = id === null ? null : this.work(id).plan;
    if (id === null || plan === null || plan.id !== planId) return;
    this.cancelledPlans.add(plan.items);
    this.setWork(id, { plan: null });
    const decision = { selected: [], trashOriginals: false, secondConfirmed: [] };
    this.dropRefused(this.runs.get(id), plan.items, decision);
    plan.resolve(decision);
  }

  async changeUploadDestination(planId: string, folderText: string): Promise<boolean> {
    const id = this.state.current;
    const run = id === null ? undefined : this.runs.get(id);
    const plan = id === null ? null : this.work(id).plan;
    const folder = folderText.trim();
    if (id === null || run === undefined || plan === null || plan.id !== planId || folder === "") return false;
    this.setWork(id, { plan: null });
    try {
      const items: PreparedItem[] = [];
      for (const item of plan.items) {
        const action = { ...item.action, input: { ...item.action.input, folderId: folder } };
        const next = await run.runtime.prepare(action, run.abort.signal);
        if (item.blockedReason !== undefined) next.blockedReason = item.blockedReason;
        items.push(next);
      }
      plan.items.splice(0, plan.items.length, ...items);
      const inputs = new Map(items.map((item) => [item.action.id, item.action.input]));
      const rewrite = (messages: Message[]) =>
        messages.map((message) =>
          message.role !== "assistant" || !Array.isArray(message.content)
            ? message
            : ({
                ...message,
                content: (message.content as ContentBlock[]).map((block) =>
                  block.type === "tool_use" && inputs.has(String(block.id)) ? { ...block, input: inputs.get(String(block.id)) } : block,
                ),
              } as Message),
        );
      // The reply's calls are not stored yet: the loop keeps their blocks.
      for (const block of run.replyBlocks) {
        if (block.type === "tool_use" && inputs.has(String(block.id))) block.input = inputs.get(String(block.id));
      }
      run.loopMessages.splice(0, run.loopMessages.length, ...rewrite(run.loopMessages));
      this.replaceConversation(id, (one) => ({ ...one, messages: rewrite(one.messages) }));
      this.setWork(id, { plan: { ...plan } });
      return true;
    } catch (error) {
      this.setWork(id, { plan, error });
      return false;
    }
  }

  // ---- executed plans, late executions, progress rows ----

  private completePlan(run: RunRecord, items: PreparedItem[], results: ToolResultBlock[], journal: string[], remaining: ToolCall[]): void {
    const id = run.conversationId;
    // A round of reads only showed no card.
    if (items.length === 0) return;
    const allStructured = results.length > 0 && results.every((block) => block.is_error !== true && isObject(resultValue(block)));
    const plan = this.work(id).executingPlan ?? this.work(id).plan;
    const cancelled = this.cancelledPlans.has(items) || run.replaced;
    const spaceBefore = this.spaceBefores.get(items);
    const record: ExecutedPlanRecord = {
      id: this.newId(),
      taskId: run.activityId,
      taskTitle: run.taskTitle,
      createdAt: this.now(),
      items,
      results,
      journal,
      ...(allStructured && plan?.keptFiles ? { keptFiles: plan.keptFiles, keptFolder: plan.keptFolder! } : {}),
      ...(spaceBefore !== undefined ? { spaceBefore } : {}),
      ...(cancelled ? { cancelled: true } : {}),
      ...(run.replaced ? { replaced: true } : {}),
    };
    run.plans.push(record);
    // The round is over: what was declined, deselected or done is no longer
    // left; only a stopped round leaves the actions it had not begun.
    run.pending = remaining;
    const completed = [...this.work(id).completed, record];
    this.replaceConversation(id, (one) => ({ ...one, completed, remaining }));
    const current = this.runs.get(id) === run;
    this.setWork(id, current ? { completed, executingPlan: null, progress: null, remaining } : { completed, remaining });
    this.update({ changesRevision: this.state.changesRevision + 1 });
    this.writeNow();
    void this.diskSpace().then((spaceAfter) => {
      if (spaceAfter === undefined) return;
      record.spaceAfter = spaceAfter;
      this.save();
    });
    this.refreshJournal();
  }

  private followLate(run: RunRecord, item: PreparedItem, running: Promise<unknown>, journalIds: string[]): void {
    const tracked = running.then(
      (outcome) => {
        const value = outcome as ExecutionResult;
        const plan = run.plans.find((one) => one.items.includes(item));
        if (plan === undefined) return;
        const index = plan.results.findIndex((block) => block.tool_use_id === item.action.id);
        if (index >= 0) {
          plan.results[index] = { type: "tool_result", tool_use_id: item.action.id, content: JSON.stringify({ untrustedData: value.value }), ...(value.isError ? { is_error: true as const } : {}) };
        }
        plan.journal.push(...journalIds, ...(value.journalId ? [value.journalId] : []), ...(value.journalIds ?? []));
        this.update({ changesRevision: this.state.changesRevision + 1 });
        this.save();
      },
      () => undefined,
    );
    this.late.add(tracked);
    void tracked.finally(() => {
      this.late.delete(tracked);
      this.refreshJournal();
    });
  }

  private syncProgressRow(id: string, work: Work): void {
    const plan = work.executingPlan;
    const rows = taskProgressFor(this.engine);
    for (const rowId of [...this.progressRows]) {
      if (rowId !== plan?.id && this.rowOwners.get(rowId) === id) {
        rows.set(rowId, null);
        this.progressRows.delete(rowId);
      }
    }
    if (plan === null || work.progress?.filesTotal === undefined || this.disposed) return;
    const names = plan.items.map((item) => item.action.name);
    const up = names.some((name) => transferIn.has(name));
    const down = names.some((name) => transferOut.has(name));
    const onlyTransfers = names.every((name) => transferIn.has(name) || transferOut.has(name));
    const direction = !onlyTransfers ? (up || down ? "mixed" : "task") : up && down ? "mixed" : up ? "upload" : "download";
    rows.set(plan.id, {
      id: plan.id,
      direction,
      filesDone: work.progress.filesDone ?? 0,
      filesTotal: work.progress.filesTotal,
      bytesDone: work.progress.bytesDone ?? 0,
      bytesTotal: work.progress.bytesTotal ?? 0,
    });
    this.rowOwners.set(plan.id, id);
    this.progressRows.add(plan.id);
  }

  private notifyEnd(run: RunRecord): void {
    const base = { runId: run.activityId, conversationId: run.conversationId, privacy: run.privacy };
    const plans = run.plans.filter((plan) => plan.cancelled !== true);
    if (plans.length > 0) {
      const counts = runCounts(plans);
      this.notifications.emit({ ...base, kind: counts.failed > 0 ? "error" : "done", counts });
      return;
    }
    if (run.plans.length === 0 && lastOf(this.conversation(run.conversationId)?.messages ?? [])?.role === "assistant") {
      this.notifications.emit({ ...base, kind: "reply" });
    }
  }

  // ---- journal ----

  private async readJournalNow(signal?: AbortSignal): Promise<JournalEntry[]> {
    const native = (await retryWhileDiskBusy(() => this.native("assistant_journal"), signal ?? null, this.busy)) as JournalEntry[];
    const journal = mergedJournal(Array.isArray(native) ? native : [], {
      descriptions: this.journals.descriptions.list(),
      inbox: this.journals.inbox.list(),
      uploadRequests: this.journals.uploadRequests.list(),
      shares: this.journals.shares.list(),
    });
    this.update({ journal });
    return journal;
  }

  async readJournal(): Promise<JournalEntry[]> {
    return this.readJournalNow();
  }

  refreshJournal(): void {
    if (this.disposed || this.journalTimer !== null) return;
    if (this.lock.held) {
      this.update({ journalReady: false });
      return;
    }
    void this.refreshJournalOnce();
  }

  private async refreshJournalOnce(): Promise<void> {
    await Promise.allSettled([...this.late]);
    if (this.disposed || this.lock.held) return;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(assistantError("assistant_tool_timeout")), journalReadMs);
    try {
      await this.readJournalNow(abort.signal);
      this.journalAttempt = 0;
      this.update({ journalReady: !this.lock.held && this.late.size === 0 });
    } catch (error) {
      const code = codeOf(error);
      if (code === "assistant_disk_busy" || code === "assistant_tool_timeout" || abort.signal.aborted) {
        const delay = Math.min(5_000, 100 * 2 ** Math.min(this.journalAttempt, 6));
        this.journalAttempt += 1;
        this.journalTimer = setTimeout(() => {
          this.journalTimer = null;
          this.refreshJournal();
        }, delay);
      } else {
        this.update({ error });
      }
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- change history and undo ----

  getChangeTasks(): ChangeTask[] {
    return changeTasks([
      ...this.state.conversations.map((one) => ({ plans: (one.completed ?? []) as never[], title: one.title })),
      { plans: this.state.archivedChanges as never[] },
    ]);
  }

  canUndoTask(task: ChangeTask): boolean {
    return this.state.journalReady && canUndo(task, this.state.journal);
  }

  // The undo of a whole task, asked from the change history or a receipt:
  // the request appears in the current conversation and its card is
  // approved like any other. Not while that conversation works.
  restorePlan(task: ChangeTask): boolean {
    const id = this.state.current;
    if (id === null || this.disposed || this.runs.has(id) || this.conversation(id) === undefined) return false;
    this.appendUserText(id, catalogue().round3Undo.request);
    this.update({ view: "chat" });
    void this.start(id, [{ id: this.newToolId(), name: "undo_changes", input: { taskId: task.id } }]);
    return true;
  }

  private markPlans(task: ChangeTask, change: (plan: ExecutedPlanRecord) => ExecutedPlanRecord): void {
    const ids = new Set(task.plans.map((plan) => plan.id));
    this.update({
      conversations: this.state.conversations.map((one) =>
        (one.completed ?? []).some((plan) => ids.has(plan.id))
          ? { ...one, completed: (one.completed ?? []).map((plan) => (ids.has(plan.id) ? change(plan) : plan)) }
          : one,
      ),
      changesRevision: this.state.changesRevision + 1,
    });
    for (const [id, work] of this.works) {
      if (work.completed.some((plan) => ids.has(plan.id))) {
        this.setWork(id, { completed: this.conversation(id)?.completed ?? work.completed });
      }
    }
  }

  private async executeUndoItem(run: RunRecord, item: PreparedItem, decision: Decision, context: ExecutionContext, signal: AbortSignal): Promise<ExecutionResult> {
    return executeUndo(
      item,
      decision,
      {
        journal: (inner) => this.readJournalNow(inner),
        undoEntry: (entry, inner) => run.runtime.undoEntry(entry.id, inner),
        restore: (restore, only, inner) =>
          // Under the undo item's operation, so that the download's progress
          // keeps the item alive.
          run.runtime.execute(restore, inner, only, {
            operationId: context.operationId,
            uploadQueue: run.runtime.folderQueue,
            waitingForUpload: () => undefined,
            progressed: () => undefined,
            journal: () => undefined,
          }),
        saveProgress: async (task, stepId) => {
          this.markPlans(task, (plan) => ({ ...plan, undoProgress: [...(plan.undoProgress ?? []), stepId] }));
          this.writeNow();
        },
        finish: async (task) => {
          const at = this.now();
          this.markPlans(task, (plan) => ({ ...plan, undoneAt: at }));
          this.writeNow();
        },
        // Each step done is progress for the loop's idle limit.
        progress: () => context.progressed(),
      },
      signal,
    );
  }

  // Single undo of the newest journal entries (all of `ids` while they are
  // newest): a run of its own in the current conversation, under the activity
  // limit, the journal published after each step.
  async undo(ids?: string[]): Promise<number> {
    const id = this.state.current;
    if (id === null || this.runs.has(id) || this.disposed || !this.state.journalReady) return 0;
    const newest = lastOf(this.state.journal);
    if (newest === undefined || (ids !== undefined && !ids.includes(newest.id))) return 0;
    const run = this.undoRun(id);
    let count = 0;
    let running: Promise<number> | null = null;
    let release: (() => void) | null = null;
    const batchId = this.newId();
    let batchOpen = false;
    try {
      release = await this.diskTurn(id, run.abort.signal);
      await run.runtime.native.options.activate?.();
      await retryWhileDiskBusy(() => this.native("assistant_source_batch", { id: batchId, active: true, activityId: run.activityId }), run.abort.signal, this.busy);
      batchOpen = true;
      await withActivityTimeout(
        (signal) =>
          undoNewest((inner) => this.readJournalNow(inner), this.undoHandlers(run.runtime), signal, ids, (done) => {
            count = done;
            this.update({ changesRevision: this.state.changesRevision + 1 });
          }),
        {
          signal: run.abort.signal,
          idleMs: activityLimitMs,
          graceMs: undoGraceMs,
          progress: () => ({ token: String(count), active: false }),
          onTimeout: () => void this.native("assistant_cancel", { activityId: run.activityId }).catch(() => console.warn("assistant_cancel_failed")),
          started: (promise) => (running = promise),
        },
      );
    } catch (error) {
      this.setWork(id, { error: run.abort.signal.aborted ? assistantError("assistant_stopped") : error });
      // Work still under way is waited for before the journal is read again.
      if (running !== null) this.followUndo(running);
    } finally {
      if (batchOpen) {
        await retryWhileDiskBusy(() => this.native("assistant_source_batch", { id: batchId, active: false, activityId: run.activityId }), null, this.busy).catch(
          (error: unknown) => this.setWork(id, { error }),
        );
      }
      release?.();
      if (run.activated) await this.native("assistant_activity", { active: false, activityId: run.activityId }).catch(() => undefined);
      this.endUndoRun(run);
    }
    return count;
  }

  private undoRun(id: string): RunRecord {
    let finished!: () => void;
    const done = new Promise<void>((resolve) => (finished = resolve));
    const conversation = this.conversation(id);
    const run = newRunRecord({
      kind: "undo",
      conversationId: id,
      activityId: this.newId(),
      abort: new AbortController(),
      pending: [],
      synced: conversation?.messages.length ?? 0,
      privacy: "unknown",
      consentRevision: this.consentRevision,
      group: this.toolGroups.get(id) ?? "core",
      taskTitle: "",
      loopMessages: [],
      done,
    });
    this.undoFinished.set(run, finished);
    const activate = async () => {
      if (run.activated) return;
      await this.native("assistant_activity", { active: true, activityId: run.activityId });
      run.activated = true;
    };
    run.runtime = this.runtime.fork(run.activityId, activate, run.abort.signal);
    this.runs.set(id, run);
    this.live.add(run);
    this.publishWorking();
    this.setWork(id, { busy: true, error: null });
    return run;
  }

  private endUndoRun(run: RunRecord): void {
    const id = run.conversationId;
    if (this.runs.get(id) === run) this.runs.delete(id);
    this.live.delete(run);
    this.publishWorking();
    this.setWork(id, { busy: false, queued: false, waitingFor: null });
    this.undoFinished.get(run)?.();
    this.undoFinished.delete(run);
    this.update({ changesRevision: this.state.changesRevision + 1 });
    this.refreshJournal();
  }

  private followUndo(running: Promise<unknown>): void {
    const tracked = running.then(
      () => undefined,
      () => undefined,
    );
    this.late.add(tracked);
    void tracked.finally(() => {
      this.late.delete(tracked);
      this.update({ changesRevision: this.state.changesRevision + 1 });
      this.refreshJournal();
    });
  }

  private undoHandlers(runtime: ToolRuntime) {
    return {
      description: (entry: string) => runtime.undoDescription(entry),
      inbox: (entry: string) => runtime.undoInbox(entry),
      uploadRequest: (entry: string) => runtime.undoUploadRequest(entry),
      share: (entry: string) => runtime.undoShare(entry),
      native: async (entry: string, signal: AbortSignal) => void (await runtime.native.invoke("assistant_undo", { id: entry }, signal)),
    };
  }

  // ---- access and consent ----

  private home(): string | null {
    const first = this.state.suggestions[0];
    return first === undefined ? null : first.slice(0, first.lastIndexOf("/")) || null;
  }

  contentConsentAvailable(path: string): boolean {
    return consentAvailable(path, this.home());
  }

  private othersRunning(except?: string): boolean {
    return [...this.runs.keys()].some((id) => id !== except);
  }

  async grant(defaultPath?: string, requestId?: string, onPicked?: (path: string) => void): Promise<boolean> {
    const current = this.state.current;
    const answering = requestId !== undefined && current !== null && this.work(current).accessRequest?.id === requestId;
    if (this.granting || this.othersRunning(answering ? current! : undefined) || (!answering && this.runs.size > 0)) return false;
    this.granting = true;
    const run = current === null ? undefined : this.runs.get(current);
    try {
      const chosen = await this.pickFolder({ title: catalogue().assistant.grantTitle, ...(defaultPath ? { defaultPath } : {}) });
      if (chosen === null) return false;
      onPicked?.(chosen);
      if (answering && (this.work(current!).accessRequest?.id !== requestId || this.runs.get(current!) !== run)) return false;
      const roots = stringList(await this.native("assistant_roots", { path: chosen, grant: true }));
      this.update({ roots });
      return roots.some((root) => inside(chosen, root));
    } catch (error) {
      this.update({ error });
      return false;
    } finally {
      this.granting = false;
    }
  }

  async grantVolume(path: string): Promise<void> {
    if (this.runs.size > 0) return;
    try {
      this.update({ roots: stringList(await this.native("assistant_roots", { path, grant: true, volume: true })) });
    } catch (error) {
      this.update({ error });
    }
  }

  async wholeMac(requestId?: string): Promise<boolean> {
    const current = this.state.current;
    if (requestId === undefined && this.runs.size > 0) return false;
    try {
      const roots = stringList(await this.native("assistant_whole_mac"));
      this.update({ roots });
      return roots.length > 0;
    } catch (error) {
      this.update({ error });
      if (current !== null) this.setWork(current, { error });
      return false;
    }
  }

  async resolveAccess(requestId: string, allow: boolean, pick = false, consent = false): Promise<void> {
    const id = this.state.current;
    const request = id === null ? null : this.work(id).accessRequest;
    if (id === null || request === null || request.id !== requestId) return;
    let granted = false;
    if (allow) {
      if (request.place === "whole_mac" && !pick) granted = await this.wholeMac(requestId);
      else {
        const start = pick ? undefined : request.place === "folder" ? request.path : this.suggestionFor(request.place);
        let picked: string | null = null;
        granted = await this.grant(start, requestId, (path) => (picked = path));
        if (granted && consent && picked !== null) await this.setContentConsent(picked, true);
      }
    }
    if (this.work(id).accessRequest?.id !== requestId) return;
    this.setWork(id, { accessRequest: null });
    request.resolve(granted);
  }

  private suggestionFor(place: string): string | undefined {
    const names: Record<string, string> = { desktop: "Desktop", documents: "Documents", downloads: "Downloads" };
    const wanted = names[place];
    return wanted === undefined ? undefined : this.state.suggestions.find((path) => baseName(path) === wanted);
  }

  async revoke(root: string): Promise<void> {
    for (const id of [...this.runs.keys()]) this.stop(id);
    this.update({
      roots: this.state.roots.filter((one) => one !== root),
      contentRoots: this.state.contentRoots.filter((one) => one !== root && !inside(one, root)),
    });
    try {
      await this.native("assistant_cancel");
      this.update({ roots: stringList(await this.native("assistant_roots", { path: root, grant: false })) });
    } catch (error) {
      this.update({ error });
    }
  }

  async setContentConsent(path: string, allowed: boolean): Promise<void> {
    if (allowed && !this.contentConsentAvailable(path)) return;
    const change = ++this.consentChange;
    if (!allowed) {
      this.consentRevision += 1;
      for (const conversation of this.state.conversations) this.redactIfRevoked(conversation.id);
      this.update({ contentRoots: this.state.contentRoots.filter((root) => !(inside(root, path) || inside(path, root))) });
      this.save(true);
    }
    try {
      const roots = stringList(
        await this.native("assistant_content_consent", { path, allowed, ...(allowed ? { language: currentLanguage() } : {}) }),
      );
      if (change === this.consentChange) this.update({ contentRoots: roots });
    } catch (error) {
      this.update({ error });
    }
  }

  async refreshContentConsent(): Promise<void> {
    const change = this.consentChange;
    try {
      const roots = stringList(await this.native("assistant_content_consent"));
      if (change === this.consentChange) this.update({ contentRoots: roots });
    } catch (error) {
      this.update({ error });
    }
  }

  // Resolves to whether the repair went through; a failure becomes the
  // snapshot's error.
  async repairContentProtection(): Promise<boolean> {
    this.consentRevision += 1;
    for (const conversation of this.state.conversations) this.redactIfRevoked(conversation.id);
    this.update({ contentRoots: [] });
    this.save(true);
    try {
      await this.native("assistant_content_repair");
      if (!this.state.ready) await this.initialize(true);
      else await this.importSources(this.state.conversations, this.state.archivedChanges);
      return true;
    } catch (error) {
      this.update({ error });
      return false;
    }
  }

  async recoverProtection(): Promise<void> {
    const runs = [...this.runs.values()];
    for (const run of runs) this.stop(run.conversationId);
    await Promise.allSettled(runs.map((run) => run.done));
    try {
      await this.native("assistant_recover", { userId: this.userId });
      await this.initialize(true);
    } catch (error) {
      this.update({ error });
    }
  }

  // ---- other operations ----

  requestDownload(fileId: string): void {
    const id = this.state.current;
    if (id === null || this.runs.has(id)) return;
    const downloads = this.state.suggestions.find((path) => baseName(path) === "Downloads");
    const destination =
      downloads !== undefined && this.state.roots.some((root) => inside(downloads, root)) ? downloads : this.state.roots[0];
    if (destination === undefined) {
      this.update({ error: assistantError("assistant_no_roots"), view: "access" });
      return;
    }
    this.appendUserText(id, catalogue().assistant.searchDownload);
    void this.start(id, [{ id: this.newToolId(), name: "download", input: { fileId, destinationPath: destination } }]);
  }

  async reveal(path: string): Promise<void> {
    try {
      await this.native("assistant_reveal", { path });
    } catch (error) {
      this.update({ error });
    }
  }

  openCloud(folderId: string | null, itemId?: string): void {
    this.update({ navigation: { folderId, ...(itemId !== undefined ? { itemId } : {}) } });
  }

  async openSearchHit(hit: { path?: string; id?: string; kind?: string; folderId?: string | null }): Promise<void> {
    if (hit.path !== undefined) return this.reveal(hit.path);
    if (hit.kind === "folder" && hit.id !== undefined) this.openCloud(hit.id);
    else if (hit.id !== undefined) this.openCloud(hit.folderId ?? null, hit.id);
  }

  async openMacTrash(): Promise<void> {
    try {
      await this.native("assistant_open_trash");
    } catch (error) {
      this.update({ error });
    }
  }

  async mentions(query: string): Promise<unknown[]> {
    const text = query.slice(0, 200);
    const found: unknown[] = [];
    try {
      if (text.trim() !== "") {
        const hits = await this.api.search(text);
        for (const hit of hits.results) {
          const item = hit.type === "file" ? hit.file : hit.folder;
          if (item !== undefined) found.push({ id: item.id, kind: hit.type, name: item.name });
        }
      }
    } catch {
      // Cloud hits are a help, not a must: local ones still show.
    }
    const lower = text.toLowerCase();
    for (const root of this.state.roots) {
      if (found.length >= maxMentions) break;
      if (lower !== "" && !root.toLowerCase().includes(lower)) continue;
      found.push({ name: baseName(root), path: root });
      if (this.runs.size > 0) continue;
      try {
        const listing = (await this.native("assistant_list", { path: root, recursive: text !== "", cursor: 0, filters: { nameContains: text } })) as {
          items?: { name: string; path: string; size: number }[];
        };
        for (const item of listing.items ?? []) found.push({ name: item.name, path: item.path, size: item.size });
      } catch {
        // A root that cannot be listed now still shows itself.
      }
    }
    return found.slice(0, maxMentions);
  }

  async refreshUsage(report = true): Promise<void> {
    try {
      const usage = await this.api.aiUsage();
      if (!this.disposed) this.update({ usage: isObject(usage) ? usage : null });
    } catch (error) {
      if (report) this.update({ error });
    }
  }

  reportError(error: unknown): void {
    this.update({ error });
  }
}

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
};

// A path as one safe line of a question: no control characters.
function safeLabel(label: string): string {
  return label.replace(/[\p{Cc}\p{Cf}]/gu, " ");
}
