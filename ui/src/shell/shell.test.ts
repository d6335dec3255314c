import { afterEach, describe, expect, it } from "vitest";

import { FakeBridge } from "./fakeBridge";
import { Channel, emitTo, invoke, isInShell, listen, setBridge, type ShellBridge } from "./index";

afterEach(() => {
  setBridge(null);
  delete window.__VELUN_INTERNALS__;
});

function fake(): FakeBridge {
  const bridge = new FakeBridge();
  setBridge(bridge);
  return bridge;
}

describe("invoke", () => {
  it("sends the arguments in their JSON form and settles with the reply or the error value", async () => {
    const bridge = fake()
      .handle("encrypted_size", (args) => (args as { len: number }).len + 60)
      .handle("api_request", () => new Uint8Array([1, 2, 3]).buffer)
      .handle("keys_create", () => {
        throw "key_exists";
      })
      .handle("upload_part", () => {
        throw { code: "network", status: 503 };
      });

    await expect(invoke("encrypted_size", { len: 65537, when: new Date(0) })).resolves.toBe(65597);
    expect(bridge.calls[0]).toEqual({ cmd: "encrypted_size", args: { len: 65537, when: "1970-01-01T00:00:00.000Z" } });
    expect(new Uint8Array(await invoke<ArrayBuffer>("api_request"))).toEqual(new Uint8Array([1, 2, 3]));
    await expect(invoke("keys_create")).rejects.toBe("key_exists");
    await expect(invoke("upload_part")).rejects.toEqual({ code: "network", status: 503 });
  });

  it.each<[string, string]>([
    ["a name the window is not granted", "Command list_dir_folders not allowed by ACL"],
    ["a shell command outside the window's grants", "Command plugin:event|emit not allowed by ACL"],
    ["a granted command nothing answers", "Command device_name not found"],
  ])("refuses %s as the shell does", async (_, refusal) => {
    const bridge = fake();
    const name = /^Command (\S+) /.exec(refusal)![1]!;
    await expect(invoke(name)).rejects.toBe(refusal);
    expect(bridge.sent(name)).toEqual([{}]);
  });

  it("uses the shell's bridge on the window, and rejects when there is none", async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke("device_name")).rejects.toThrow("not running inside the desktop shell");
    expect(new Channel().toJSON()).toMatch(/^__CHANNEL__:\d+$/);

    const seen: unknown[] = [];
    const shell: ShellBridge = {
      invoke: async (cmd, args) => (seen.push([cmd, args]), "Mac"),
      transformCallback: () => 1,
      unregisterCallback: () => {},
    };
    window.__VELUN_INTERNALS__ = shell;
    expect(isInShell()).toBe(true);
    await expect(invoke("device_name")).resolves.toBe("Mac");
    expect(seen).toEqual([["device_name", {}]]);
  });
});

describe("Channel", () => {
  it("travels as its reference and delivers messages in sending order until closed", async () => {
    const bridge = fake();
    const got: unknown[] = [];
    bridge.handle("api_stream", (args) => {
      const channel = bridge.channel((args as { events: string }).events);
      for (let i = 0; i < 1000; ++i) channel.send({ seq: i });
      return null;
    });
    const events = new Channel<{ seq: number }>((message) => got.push(message.seq));
    expect(JSON.stringify({ events })).toBe(`{"events":"__CHANNEL__:${events.id}"}`);

    await invoke("api_stream", { events });
    expect(got).toEqual(Array.from({ length: 1000 }, (_, i) => i));

    events.close();
    bridge.channel(events.toJSON()).send({ seq: 1000 });
    expect(got).toHaveLength(1000);
  });

  it("tells a raw message the shell could not fetch apart from the messages", () => {
    const bridge = fake();
    const got: unknown[] = [];
    const events = new Channel<unknown>((message) => got.push(message));
    events.onlost = () => got.push("lost");
    const channel = bridge.channel(events.toJSON());
    channel.send({ type: "headers" });
    channel.lose();
    channel.send({ type: "end" });
    expect(got).toEqual([{ type: "headers" }, "lost", { type: "end" }]);
  });
});

describe("events", () => {
  it("reaches listeners until they unlisten, and emitTo reaches the window's listeners", async () => {
    const bridge = fake();
    const got: unknown[] = [];
    const unlisten = await listen<{ width: number }>("window-state://sidebar-request", (payload) =>
      got.push(payload.width),
    );
    expect(bridge.listenerCount("window-state://sidebar-request")).toBe(1);

    bridge.emit("window-state://sidebar-request", { width: 400 });
    await emitTo("main", "window-state://sidebar-request", { width: 420 });
    bridge.emit("transfer://progress", { width: 1 });
    expect(got).toEqual([400, 420]);
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "plugin:event|emit_to",
      args: { target: "main", event: "window-state://sidebar-request", payload: { width: 420 } },
    });

    unlisten();
    unlisten();
    bridge.emit("window-state://sidebar-request", { width: 500 });
    expect(got).toHaveLength(2);
    await Promise.resolve();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("releases the handler when listening is refused", async () => {
    const bridge = fake().revoke("plugin:event|listen");
    let handler = 0;
    const transform = bridge.transformCallback.bind(bridge);
    bridge.transformCallback = (fn, once) => (handler = transform(fn, once));
    await expect(listen("desktop://menu", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(bridge.channel(`__CHANNEL__:${handler}`).open).toBe(false);
  });

  it("emitTo is refused until the window is granted it at start-up", async () => {
    fake().revoke("plugin:event|emit_to");
    await expect(emitTo("main", "window-state://sidebar-request", { width: 420 })).rejects.toBe(
      "Command plugin:event|emit_to not allowed by ACL",
    );
  });
});
