// The development harness's stand-in for the desktop shell: commands are
// answered by the handlers given (looked up at each call, so a harness may
// add some later), the service transport ("api_request") by the page's own
// fetch, framed as the native transport frames its reply, and native events
// reach the page's listeners through emit. Never part of the shipped page.
// Touches: bridge (puts the stand-in in the shell's place), the page's fetch.
import { setBridge, type InvokeArgs, type ShellBridge } from "../../shell";

export type Handler = (args: any) => unknown; // eslint-disable-line @typescript-eslint/no-explicit-any

interface NativeRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
}

// A 4-byte big-endian head length, the JSON head {status, headers}, the body.
async function framed(request: NativeRequest): Promise<ArrayBuffer> {
  const response = await fetch(request.url, { method: request.method, headers: request.headers, body: request.body });
  const body = new Uint8Array(await response.arrayBuffer());
  const head = new TextEncoder().encode(
    JSON.stringify({ status: response.status, headers: Object.fromEntries(response.headers) }),
  );
  const frame = new Uint8Array(4 + head.byteLength + body.byteLength);
  new DataView(frame.buffer).setUint32(0, head.byteLength, false);
  frame.set(head, 4);
  frame.set(body, 4 + head.byteLength);
  return frame.buffer;
}

export interface ShellStandIn {
  // Hands payload to every listener of the native event, as the shell does.
  emit(event: string, payload: unknown): void;
}

export function installShellStandIn(handlers: Record<string, Handler>): ShellStandIn {
  let next = 1;
  const callbacks = new Map<number, (value: unknown) => void>();
  // The event each listening callback was registered for.
  const listening = new Map<number, string>();
  const bridge: ShellBridge = {
    async invoke(cmd: string, args: InvokeArgs = {}) {
      const sent = JSON.parse(JSON.stringify(args)) as { request?: NativeRequest; event?: string; handler?: number };
      if (cmd === "api_request" && sent.request) return framed(sent.request);
      if (cmd === "plugin:event|listen" && typeof sent.event === "string" && typeof sent.handler === "number") {
        listening.set(sent.handler, sent.event);
      }
      const handler = handlers[cmd];
      if (!handler) {
        // Said aloud: a page test sees a command its stand-in lacks among
        // the page's complaints instead of a bare error notice.
        console.error(`stand-in shell: command ${cmd} not found`);
        throw `Command ${cmd} not found`;
      }
      const reply = await handler(sent);
      return reply === undefined ? null : reply;
    },
    transformCallback: (callback) => {
      const id = next++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback: (id) => {
      callbacks.delete(id);
      listening.delete(id);
    },
  };
  setBridge(bridge);
  return {
    emit(event, payload) {
      for (const [id, name] of listening) if (name === event) callbacks.get(id)?.({ event, id, payload });
    },
  };
}
