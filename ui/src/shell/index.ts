// The page's only way to the native shell: invoke, per-call channels and
// events. Interim form until the bridge lands: outside the shell every call
// rejects, and nothing is listened to.
// Touches: bridge.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export function isInShell(): boolean {
  return false;
}

export function invoke<T = unknown>(name: string, _args?: InvokeArgs): Promise<T> {
  return Promise.reject(new Error(`Command ${name} not available outside the shell`));
}

// A per-call channel: the native side sends messages in order; the page
// passes the channel itself as an argument and it serialises as
// "__CHANNEL__:" followed by its callback id.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  private static nextId = 1;

  constructor() {
    this.id = Channel.nextId++;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export type Unlisten = () => void;

export function listen<T = unknown>(_event: string, _handler: (payload: T) => void): Promise<Unlisten> {
  return Promise.resolve(() => {});
}

export function emitTo(_label: string, _event: string, _payload?: unknown): Promise<void> {
  return Promise.reject(new Error("not available outside the shell"));
}
