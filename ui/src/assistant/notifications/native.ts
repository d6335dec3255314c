// How the page reaches the desktop's notifications: the window's attention,
// the permission, delivery of one notification per conversation, and the
// clicks and window events that come back.
// Touches: bridge (invoke, listen).
import { invoke, isInShell, listen, type Unlisten } from "../../shell";

export type Permission = "granted" | "denied" | "prompt";

export interface Attention {
  visible: boolean;
  focused: boolean;
  native: boolean;
}

export interface Notice {
  conversationId: string;
  title: string;
  body: string;
}

export interface NotificationHandlers {
  click(conversationId: string): void;
  focus(): void;
  close(): void;
}

export interface NotificationAdapter {
  attention(): Promise<Attention>;
  permission(request: boolean): Promise<Permission>;
  // clicks: whether a click on the notification reaches the page.
  send(notice: Notice): Promise<{ clicks: boolean }>;
  connect(handlers: NotificationHandlers): Promise<() => void>;
  show(): Promise<void>;
}

const inertAttention: Attention = { visible: true, focused: true, native: false };

const isPermission = (value: unknown): value is Permission =>
  value === "granted" || value === "denied" || value === "prompt";

// This shell delivers through its own commands; a window without them (a
// page outside the shell) stays silent: it reports itself looked at and the
// permission refused, so nothing is ever posted from there.
export const notificationAdapter: NotificationAdapter = {
  async attention() {
    if (!isInShell()) return inertAttention;
    const reply = (await invoke("assistant_notification_attention")) as Partial<Attention> | null;
    return { visible: reply?.visible === true, focused: reply?.focused === true, native: true };
  },

  async permission(request) {
    if (!isInShell()) return "denied";
    const answer = await invoke("assistant_notification_permission", { request });
    return isPermission(answer) ? answer : "denied";
  },

  async send(notice) {
    if (!isInShell()) return { clicks: false };
    await invoke("assistant_notification_send", { notice });
    return { clicks: true };
  },

  async connect(handlers) {
    if (!isInShell()) return () => {};
    const removals: Unlisten[] = [];
    try {
      removals.push(
        await listen<string>("assistant://notification-click", (id) => {
          if (typeof id === "string") handlers.click(id);
        }),
      );
      removals.push(
        await listen<string>("assistant://notification-window", (event) => {
          if (event === "focus") handlers.focus();
          else if (event === "close") handlers.close();
        }),
      );
    } catch (error) {
      for (const remove of removals) remove();
      throw error;
    }
    return () => {
      for (const remove of removals) {
        try {
          remove();
        } catch {
          console.warn("notification_listener_failed");
        }
      }
    };
  },

  async show() {
    if (!isInShell()) return;
    await invoke("desktop_show");
  },
};
