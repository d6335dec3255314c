// The page's only way to the desktop shell: commands, per-call channels and
// events. Nothing else on the page touches the shell's globals.
// Touches: bridge.
import { isChannelMessageLost, nativeBridge, type InvokeArgs, type ShellBridge } from "./bridge";

export type { InvokeArgs, ShellBridge } from "./bridge";

let replacement: ShellBridge | null = null;

// Puts a bridge in place of the shell's (tests); null restores the shell's.
export function setBridge(bridge: ShellBridge | null): void {
  replacement = bridge;
}

function currentBridge(): ShellBridge | undefined {
  return replacement ?? nativeBridge();
}

function requireBridge(): ShellBridge {
  const bridge = currentBridge();
  if (!bridge) throw new Error("The page is not running inside the desktop shell");
  return bridge;
}

// True when the shell's bridge is present on the page.
export function isInShell(): boolean {
  return currentBridge() !== undefined;
}

// Calls a native command. Resolves with its JSON reply, or an ArrayBuffer
// when it replies with raw bytes; rejects with its error value.
export function invoke<T = unknown>(name: string, args: InvokeArgs = {}): Promise<T> {
  let bridge: ShellBridge;
  try {
    bridge = requireBridge();
  } catch (error) {
    return Promise.reject(error);
  }
  return bridge.invoke(name, args) as Promise<T>;
}

// A per-call channel: passed as a command argument, it receives the
// command's messages in the order they were sent.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  // Called instead of onmessage for a raw message the shell could not fetch.
  onlost: () => void = () => {};
  private readonly bridge: ShellBridge | undefined;
  private static detachedId = 1;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.bridge = currentBridge();
    // Outside the shell a channel never hears anything; it still has an id.
    this.id = this.bridge
      ? this.bridge.transformCallback((message) => {
          if (isChannelMessageLost(message)) this.onlost();
          else this.onmessage(message as T);
        })
      : Channel.detachedId++;
  }

  // Stops delivery to this channel.
  close(): void {
    this.bridge?.unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// What the shell hands an event listener's callback.
interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

export type Unlisten = () => void;

// Listens to a native event; the handler gets each event's payload. Resolves
// with the function that stops listening.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = requireBridge();
  const handlerId = bridge.transformCallback((value) => handler((value as ShellEvent).payload as T));
  let eventId: number;
  try {
    eventId = (await bridge.invoke("plugin:event|listen", { event, handler: handlerId })) as number;
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    bridge.unregisterCallback(handlerId);
    bridge.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

// Sends an event to the window with that label (its page and native listeners).
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}
