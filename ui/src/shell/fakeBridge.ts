// The one stand-in for the desktop shell in the page's tests. It answers as
// the shell does on the wire: arguments arrive as their JSON form (a Channel
// as "__CHANNEL__:<id>"), a name the window is not granted is refused with
// "Command <name> not allowed by ACL", a granted command nobody answers with
// "Command <name> not found", and handlers reject by throwing the error
// value. The events, the print command and the page integration (print and
// the web view's clipboard) behave as in the real window.
// Touches: the window's print function and the navigator's clipboard, only
// while a test has installed them (installShellPage).
import { afterEach, beforeEach } from "vitest";
import { channelMessageLost, type InvokeArgs, type ShellBridge } from "./bridge";
import { extensionCommands, nativeCommands, runtimeCommands } from "./commands";
import { setBridge } from "./index";

export type FakeHandler = (args: any) => unknown;

export interface FakeCall {
  cmd: string;
  // The arguments as the shell received them (their JSON form).
  args: any;
}

export class FakeBridge implements ShellBridge {
  readonly calls: FakeCall[] = [];
  private readonly granted = new Set<string>([...nativeCommands, ...extensionCommands, ...runtimeCommands]);
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly callbacks = new Map<number, (value: unknown) => void>();
  private readonly listeners = new Map<string, Set<number>>();
  private nextCallback = 1;

  // Answers a command: the handler returns the reply (or its promise) and
  // throws the rejection.
  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Takes a command away from the window, as the permission tables of a
  // window without it would.
  revoke(cmd: string): this {
    this.granted.delete(cmd);
    return this;
  }

  // The arguments of every call of one command, in order.
  sent(cmd: string): any[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  async invoke(cmd: string, args: InvokeArgs = {}): Promise<unknown> {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const sent: unknown = raw ? args : JSON.parse(JSON.stringify(args));
    this.calls.push({ cmd, args: sent });
    await Promise.resolve();
    if (!this.granted.has(cmd)) throw `Command ${cmd} not allowed by ACL`;
    const handler = this.handlers.get(cmd);
    if (handler) {
      const reply = await handler(sent);
      return reply === undefined ? null : reply;
    }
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
      // The shell starts the print dialog and answers at once.
      case "plugin:webview|print":
        return null;
    }
    throw `Command ${cmd} not found`;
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
  // Messages to a channel the page has closed go nowhere, as in the shell;
  // lose() is a raw message the shell's script could not fetch.
  channel(reference: unknown): { send(message: unknown): void; lose(): void; readonly open: boolean } {
    const match = /^__CHANNEL__:(\d+)$/.exec(String(reference));
    if (!match) throw new Error(`not a channel: ${String(reference)}`);
    const id = Number(match[1]);
    const callbacks = this.callbacks;
    return {
      send: (message) => callbacks.get(id)?.(message),
      lose: () => callbacks.get(id)?.(channelMessageLost),
      get open() {
        return callbacks.has(id);
      },
    };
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

// How long a click or a key press lets the page write to the clipboard.
export const transientActivationMs = 5000;

const gestures = ["pointerdown", "mousedown", "click", "keydown"] as const;

// The clipboard the web view gives the application's own page: reading is
// allowed at any time (the shell grants it to our page), writing only within
// a moment of a click or key press. `denied` refuses every use, as a
// withdrawn permission would.
export class WebViewClipboard {
  text: string;
  denied = false;
  private activatedAt = Number.NEGATIVE_INFINITY;
  private readonly activate = () => {
    this.activatedAt = Date.now();
  };

  constructor(text = "") {
    this.text = text;
  }

  attach(target: Document): () => void {
    for (const gesture of gestures) target.addEventListener(gesture, this.activate, true);
    return () => {
      for (const gesture of gestures) target.removeEventListener(gesture, this.activate, true);
    };
  }

  readText = async (): Promise<string> => {
    if (this.denied) throw new DOMException("Clipboard access denied", "NotAllowedError");
    return this.text;
  };

  writeText = async (text: string): Promise<void> => {
    if (this.denied || Date.now() - this.activatedAt > transientActivationMs) {
      throw new DOMException("Clipboard write requires a user gesture", "NotAllowedError");
    }
    this.text = text;
  };
}

// Puts on the page what the shell's page script and the web view put there:
// print as the shell's print command, and the clipboard of our page. Returns
// the function that takes them away again.
export function installShellPage(bridge: ShellBridge, clipboard = new WebViewClipboard()): () => void {
  const print = window.print;
  window.print = (() => bridge.invoke("plugin:webview|print", {})) as unknown as typeof window.print;
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: clipboard });
  const detach = clipboard.attach(document);
  return () => {
    detach();
    window.print = print;
    Reflect.deleteProperty(navigator, "clipboard");
  };
}

let current: FakeBridge | null = null;

// Gives every test of the calling file a fresh shell fake in place of the
// shell's bridge; shell() is the one of the running test.
export function withFakeShell(): void {
  beforeEach(() => {
    current = new FakeBridge();
    setBridge(current);
  });
  afterEach(() => {
    setBridge(null);
    current = null;
  });
}

export function shell(): FakeBridge {
  if (current === null) throw new Error("no shell fake in place: call withFakeShell() in the test file");
  return current;
}
