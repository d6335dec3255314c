// A stand-in for the shell's bridge in tests: commands answered by handlers
// the test registers, events and channel messages sent by the test. It
// behaves as the shell does on the wire: arguments arrive as their JSON form
// (a Channel as "__CHANNEL__:<id>"), unknown commands reject with
// "Command <name> not found", and handlers reject by throwing the error value.
// Touches: nothing outside itself.
import type { InvokeArgs, ShellBridge } from "./bridge";

export type FakeHandler = (args: unknown) => unknown;

export interface FakeCall {
  cmd: string;
  args: unknown;
}

export class FakeBridge implements ShellBridge {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly callbacks = new Map<number, (value: unknown) => void>();
  private readonly listeners = new Map<string, Set<number>>();
  private nextCallback = 1;

  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke(cmd: string, args: InvokeArgs = {}): Promise<unknown> {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const sent: unknown = raw ? args : JSON.parse(JSON.stringify(args));
    this.calls.push({ cmd, args: sent });
    await Promise.resolve();
    switch (cmd) {
      case "plugin:event|listen":
        return this.addListener(sent as { event: string; handler: number });
      case "plugin:event|unlisten": {
        const { event, eventId } = sent as { event: string; eventId: number };
        this.listeners.get(event)?.delete(eventId);
        return null;
      }
      case "plugin:event|emit_to": {
        const { event, payload } = sent as { event: string; payload: unknown };
        this.emit(event, payload);
        return null;
      }
    }
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    const reply = await handler(sent);
    return reply === undefined ? null : reply;
  }

  transformCallback(fn: (value: unknown) => void, once = false): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, once ? (value) => (this.callbacks.delete(id), fn(value)) : fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  // Sends a native event to the page's listeners of that name.
  emit(event: string, payload: unknown): void {
    for (const id of this.listeners.get(event) ?? []) {
      this.callbacks.get(id)?.({ event, id, payload });
    }
  }

  // The channel a command received as its argument ("__CHANNEL__:<id>").
  channel(reference: unknown): { send(message: unknown): void } {
    const match = /^__CHANNEL__:(\d+)$/.exec(String(reference));
    if (!match) throw new Error(`not a channel: ${String(reference)}`);
    const id = Number(match[1]);
    return { send: (message) => this.callbacks.get(id)?.(message) };
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  private addListener({ event, handler }: { event: string; handler: number }): number {
    let ids = this.listeners.get(event);
    if (!ids) this.listeners.set(event, (ids = new Set()));
    ids.add(handler);
    return handler;
  }
}
