// The benchmark page's stand-in for the desktop shell: the service transport
// ("api_request") is answered inside the page by the function given, framed
// as the native transport frames its reply (an answer may come framed
// already); every other command answers nothing. Never part of the shipped page.
// Touches: bridge (puts the stand-in in the shell's place).
import { setBridge, type InvokeArgs, type ShellBridge } from "../../shell";

export type ServiceAnswer = (url: URL) => Promise<unknown>;

export function frame(json: unknown): ArrayBuffer {
  const body = new TextEncoder().encode(JSON.stringify(json));
  const head = new TextEncoder().encode(JSON.stringify({ status: 200, headers: { "content-type": "application/json" } }));
  const out = new Uint8Array(4 + head.byteLength + body.byteLength);
  new DataView(out.buffer).setUint32(0, head.byteLength, false);
  out.set(head, 4);
  out.set(body, 4 + head.byteLength);
  return out.buffer;
}

export function installServiceStandIn(answer: ServiceAnswer): void {
  let next = 1;
  const bridge: ShellBridge = {
    async invoke(cmd: string, args: InvokeArgs = {}) {
      const sent = JSON.parse(JSON.stringify(args)) as { request?: { url: string } };
      if (cmd !== "api_request" || !sent.request) return null;
      const answered = await answer(new URL(sent.request.url));
      return answered instanceof ArrayBuffer ? answered : frame(answered);
    },
    transformCallback: () => next++,
    unregisterCallback: () => {},
  };
  setBridge(bridge);
}
