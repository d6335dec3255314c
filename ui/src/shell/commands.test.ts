import { describe, expect, it } from "vitest";

import { extensionCommands, nativeCommands, runtimeCommands } from "./commands";
import { FakeBridge } from "./fakeBridge";

// The native list itself is read against the native command table by a
// native test; here: the lists are well formed, and the shell fake grants
// exactly them, refusing everything else as the shell does on the wire.
describe("the commands of the window main", () => {
  const all = [...nativeCommands, ...extensionCommands, ...runtimeCommands];

  it("name each command once, native commands in snake case and extension commands by plugin and command", () => {
    expect(new Set(all).size).toBe(all.length);
    for (const name of nativeCommands) expect(name).toMatch(/^[a-z]+(_[a-z]+)*$/);
    for (const name of [...extensionCommands, ...runtimeCommands]) expect(name).toMatch(/^plugin:[a-z-]+\|[a-z_]+$/);
  });

  it("are answered by the shell fake, and nothing else is", async () => {
    const bridge = new FakeBridge();
    for (const name of nativeCommands) {
      await expect(bridge.invoke(name, {})).rejects.toBe(`Command ${name} not found`);
    }
    const refused = [
      "list_dir_folders",
      "list_dir_recursive",
      "KEYS_CREATE",
      "keys_create ",
      "plugin:event|emit",
      "plugin:window|internal_toggle_maximize",
      "plugin:notification|notify",
      "plugin:dialog|save",
    ];
    for (const name of refused) {
      await expect(bridge.invoke(name, {})).rejects.toBe(`Command ${name} not allowed by ACL`);
    }
  });

  it("refuse a command the window is not granted, even one with an answer", async () => {
    const bridge = new FakeBridge().revoke("keys_create").handle("keys_create", () => "created");
    await expect(bridge.invoke("keys_create", { userId: "u" })).rejects.toBe("Command keys_create not allowed by ACL");
  });
});
