// The seam between the page and the desktop shell: what the shell's injected
// script puts on the window, and what a test puts in its place.
// Touches: bridge.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface ShellBridge {
  // Resolves with the reply (JSON value, or ArrayBuffer for raw bytes);
  // rejects with the error value (a string code or an object).
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  // Registers a function the shell can call by number.
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

// What the shell's script hands a channel in place of a raw message it could
// not fetch from the native side (the message is lost; the channel's later
// messages still arrive).
export const channelMessageLost = Object.freeze({ type: "__velun_channel_message_lost__" });

export function isChannelMessageLost(value: unknown): boolean {
  return (
    typeof value === "object" &&
    value !== null &&
    (value as { type?: unknown }).type === channelMessageLost.type
  );
}

declare global {
  interface Window {
    __VELUN_INTERNALS__?: ShellBridge;
  }
}

// The shell's own bridge, when the page runs inside the shell.
export function nativeBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELUN_INTERNALS__;
}
