import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../shell";
import { FakeBridge } from "../../shell/fakeBridge";
import { clampSidebarWidth, readSidebarWidth, storeSidebarWidth } from "./sidebar";

afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
});

describe("clampSidebarWidth", () => {
  it("clamps and rounds finite widths and gives the default for anything else", () => {
    expect([150, 199.6, 250.5, 360.4, 1000].map(clampSidebarWidth)).toEqual([200, 200, 251, 360, 360]);
    expect([Number.NaN, Infinity, "300", null].map(clampSidebarWidth)).toEqual([232, 232, 232, 232]);
  });
});

describe("outside the shell", () => {
  it("reads 232 at once and stores nothing", async () => {
    await expect(readSidebarWidth()).resolves.toBe(232);
    await expect(storeSidebarWidth(300)).resolves.toBeUndefined();
  });
});

describe("inside the shell", () => {
  it("answers with the response that carries its request id", async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    bridge.handle("plugin:event|emit_to", ({ payload }) => {
      bridge.emit("window-state://sidebar-response", { requestId: "someone else", width: 300 });
      bridge.emit("window-state://sidebar-response", { requestId: payload.requestId, width: 199.6 });
    });
    await expect(readSidebarWidth()).resolves.toBe(200);
    const [request] = bridge.sent("plugin:event|emit_to");
    expect(request).toMatchObject({ target: "main", event: "window-state://sidebar-request" });
    expect(Object.keys(request.payload)).toEqual(["requestId"]);
    expect(bridge.sent("plugin:event|unlisten")).toHaveLength(1);
  });

  it("gives 232 when no answer comes within two seconds", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge();
    setBridge(bridge);
    bridge.handle("plugin:event|emit_to", () => null);
    const width = readSidebarWidth();
    await vi.advanceTimersByTimeAsync(1999);
    let settled = false;
    void width.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(width).resolves.toBe(232);
  });

  it("passes a failed emit on, and stores a clamped width without waiting", async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    bridge.handle("plugin:event|emit_to", () => {
      throw "emit refused";
    });
    await expect(readSidebarWidth()).rejects.toBe("emit refused");
    expect(bridge.sent("plugin:event|unlisten")).toHaveLength(1);
    await expect(storeSidebarWidth(400)).rejects.toBe("emit refused");
    bridge.handle("plugin:event|emit_to", () => null);
    await storeSidebarWidth(120.2);
    expect(bridge.sent("plugin:event|emit_to").at(-1).payload).toEqual({ width: 200 });
  });
});
