// The transfer scheduler's way to the desktop shell: native commands, the
// three transfer events and the drag's per-call channel. Tests put the
// shell fake behind it.
// Touches: bridge (invoke, listen, Channel).
import { Channel, invoke, listen, type Unlisten } from "../shell";

export type { Unlisten };

export interface TransferBridge {
  // Rejects with the command's error value as the shell gives it.
  invoke<T = unknown>(command: string, args: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  // A channel to pass as a command argument; close() stops its delivery.
  channel<T>(onmessage: (message: T) => void): { readonly argument: unknown; close(): void };
}

export const shellTransferBridge: TransferBridge = {
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, handler),
  channel<T>(onmessage: (message: T) => void) {
    const channel = new Channel<T>(onmessage);
    return { argument: channel, close: () => channel.close() };
  },
};
