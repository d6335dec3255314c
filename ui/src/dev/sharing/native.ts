// The development harness's stand-in for the desktop shell: commands are
// answered by the handlers given, and the service transport ("api_request")
// by the page's own fetch, framed as the native transport frames its reply.
// Never part of the shipped page.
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

export function installShellStandIn(handlers: Record<string, Handler>): void {
  let next = 1;
  const bridge: ShellBridge = {
    async invoke(cmd: string, args: InvokeArgs = {}) {
      const sent = JSON.parse(JSON.stringify(args)) as { request?: NativeRequest };
      if (cmd === "api_request" && sent.request) return framed(sent.request);
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      const reply = await handler(sent);
      return reply === undefined ? null : reply;
    },
    transformCallback: () => next++,
    unregisterCallback: () => {},
  };
  setBridge(bridge);
}
