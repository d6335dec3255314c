// A stand-in for the shell bridge in tests, with the real module's exports:
// commands are answered by handlers a test installs, every call is recorded,
// and channels are plain objects whose messages the handler sends itself.
// Use it with vi.mock("../shell", () => import("./testing/fakeShell")).
// Touches: nothing outside itself.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

// Answers one command: returns the reply (or a promise of it), throws the rejection.
export type CommandHandler = (args: any) => unknown;

export interface Invocation {
  name: string;
  args: any;
}

const handlers = new Map<string, CommandHandler>();
const invocations: Invocation[] = [];
let inShell = true;

export function isInShell(): boolean {
  return inShell;
}

export function invoke<T = unknown>(name: string, args?: InvokeArgs): Promise<T> {
  invocations.push({ name, args });
  const handler = handlers.get(name);
  if (handler === undefined) return Promise.reject("unknown_command");
  return new Promise<T>((resolve) => resolve(handler(args) as T));
}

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
  return Promise.resolve();
}

export const fakeShell = {
  setInShell(value: boolean): void {
    inShell = value;
  },
  handle(name: string, handler: CommandHandler): void {
    handlers.set(name, handler);
  },
  calls(name?: string): Invocation[] {
    return invocations.filter((call) => name === undefined || call.name === name);
  },
  reset(): void {
    handlers.clear();
    invocations.length = 0;
    inShell = true;
  },
};
