// The assistant's system notifications: one per run and kind, delivered only
// while the main window is not in front, with texts that reveal nothing of a
// run that touched private files, and a click that opens the conversation.
// Touches: pure logic (the adapter it is given), timers (Date.now), local storage (preferences).
import { catalogue } from "../../i18n";
import { createStore, type Listener } from "../../kit/store";
import { notificationAdapter, type NotificationAdapter } from "./native";
import { NOTIFICATIONS_REQUESTED_KEY, notificationsEnabled } from "./preferences";
import type { NoticePrivacy } from "./privacy";
import type { RunCounts } from "./counts";

export type NoticeKind = "waiting" | "error" | "done" | "reply";
export type WaitingReason = "plan" | "access" | "question";

export interface NotificationEvent {
  runId: string;
  conversationId: string;
  kind: NoticeKind;
  privacy: NoticePrivacy;
  waitingFor?: WaitingReason;
  counts?: RunCounts;
}

const maxRuns = 500;
const maxEvents = 100;
const focusWindowMs = 60_000;

function storedRequested(): boolean {
  try {
    return typeof localStorage !== "undefined" && localStorage.getItem(NOTIFICATIONS_REQUESTED_KEY) === "true";
  } catch {
    return false;
  }
}

function storeRequested(): void {
  try {
    localStorage.setItem(NOTIFICATIONS_REQUESTED_KEY, "true");
  } catch {
    console.warn("notification_permission_failed");
  }
}

// The texts of one event, in the interface language of the moment.
export function noticeTexts(event: NotificationEvent): { title: string; body: string } {
  const texts = catalogue().assistantNotifications;
  const reasonBody = event.kind === "waiting" && event.waitingFor !== undefined ? texts[`${event.waitingFor}WaitingBody`] : undefined;
  let body = reasonBody ?? texts[`${event.kind}Body`];
  if (event.counts !== undefined) body += ` ${texts.counts(event.counts.done, event.counts.skipped, event.counts.failed)}`;
  const title = event.privacy === "standard" ? texts[`${event.kind}Title`] : texts.privateTitle;
  return { title, body };
}

export class NotificationManager {
  private readonly store = createStore<readonly NotificationEvent[]>([]);
  private readonly seen = new Map<string, Set<NoticeKind>>();
  private queue: Promise<void> = Promise.resolve();
  private stopped = false;
  private requested = false;
  private pendingFocus: { id: string; until: number } | null = null;
  private removeListeners: (() => void) | null = null;

  constructor(
    private readonly adapter: NotificationAdapter = notificationAdapter,
    private readonly now: () => number = Date.now,
  ) {}

  subscribe = (listener: Listener) => this.store.subscribe(listener);
  getSnapshot = () => this.store.getSnapshot();

  // Done by the main window for its controller: open(id) selects the
  // conversation and shows the assistant; isActive tells whether a run works.
  async connect(open: (conversationId: string) => void, isActive: () => boolean): Promise<void> {
    this.removeListeners?.();
    this.removeListeners = null;
    const remove = await this.adapter.connect({
      click: (id) => {
        this.pendingFocus = null;
        void this.adapter
          .show()
          .then(() => open(id))
          .catch(() => console.warn("notification_open_failed"));
      },
      focus: () => {
        const pending = this.pendingFocus;
        this.pendingFocus = null;
        if (pending !== null && this.now() <= pending.until) open(pending.id);
      },
      close: () => {
        if (isActive()) this.requestPermission();
      },
    });
    if (this.stopped) remove();
    else this.removeListeners = remove;
  }

  private enqueue(work: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(() => (this.stopped ? undefined : work()));
    return this.queue;
  }

  requestPermission(): void {
    if (!notificationsEnabled() || this.requested || this.stopped) return;
    this.requested = true;
    void this.enqueue(async () => {
      try {
        if (storedRequested() || (await this.adapter.permission(false)) !== "prompt") return;
        storeRequested();
        await this.adapter.permission(true);
      } catch {
        console.warn("notification_permission_failed");
      }
    });
  }

  emit(event: NotificationEvent): void {
    if (this.stopped) return;
    const kinds = this.seen.get(event.runId) ?? new Set<NoticeKind>();
    if (kinds.has(event.kind)) return;
    kinds.add(event.kind);
    this.seen.delete(event.runId);
    this.seen.set(event.runId, kinds);
    while (this.seen.size > maxRuns) this.seen.delete(this.seen.keys().next().value!);
    this.store.set([...this.store.getSnapshot(), event].slice(-maxEvents));
    if (!notificationsEnabled()) return;
    const first = this.adapter.attention().catch(() => null);
    void this.enqueue(async () => {
      try {
        const before = await first;
        if (before === null || (before.visible && before.focused)) return;
        if ((await this.adapter.permission(false)) !== "granted" || !notificationsEnabled()) return;
        const now = await this.adapter.attention();
        if (now.visible && now.focused) return;
        const { clicks } = await this.adapter.send({ conversationId: event.conversationId, ...noticeTexts(event) });
        if (!clicks) this.pendingFocus = { id: event.conversationId, until: this.now() + focusWindowMs };
      } catch {
        console.warn("notification_delivery_failed");
      }
    });
  }

  // Settles when every delivery queued so far has.
  settled(): Promise<void> {
    return this.queue;
  }

  dispose(): void {
    this.stopped = true;
    this.removeListeners?.();
    this.removeListeners = null;
    this.store.clear();
  }
}
