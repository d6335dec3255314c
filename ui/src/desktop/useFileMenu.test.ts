import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { shell, withFakeShell } from "../shell/fakeBridge";
import type { FileMenuItem } from "./native";
import { useFileMenu } from "./useFileMenu";

withFakeShell();

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

const items: FileMenuItem[] = [
  { id: "share", enabled: true },
  { id: "protect", enabled: true, text: "Protect" },
];

describe("useFileMenu", () => {
  it("sends the entry states once for equal lists and again when they change", async () => {
    shell().handle("desktop_set_file_menu", () => null);
    const { rerender } = renderHook(({ list }) => useFileMenu(vi.fn(), list), { initialProps: { list: items } });
    await settle();
    rerender({ list: items.map((item) => ({ ...item })) });
    rerender({ list: [...items] });
    await settle();
    expect(shell().sent("desktop_set_file_menu")).toEqual([{ items }]);

    const changed: FileMenuItem[] = [{ id: "share", enabled: false }, { id: "protect", enabled: true, text: "Protect" }];
    rerender({ list: changed });
    await settle();
    expect(shell().sent("desktop_set_file_menu")).toEqual([{ items }, { items: changed }]);
  });

  it("ignores a refused update", async () => {
    shell().handle("desktop_set_file_menu", () => {
      throw "desktop_failed";
    });
    renderHook(() => useFileMenu(vi.fn(), items));
    await settle();
    expect(shell().sent("desktop_set_file_menu")).toHaveLength(1);
  });

  it("hands only file commands to the newest handler while mounted", async () => {
    shell().handle("desktop_set_file_menu", () => null);
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ handler }) => useFileMenu(handler, items), {
      initialProps: { handler: first },
    });
    await settle();
    expect(shell().listenerCount("desktop://file-command")).toBe(1);

    shell().emit("desktop://file-command", "search");
    rerender({ handler: second });
    for (const payload of ["parent", "selectAll", "file:share", "bogus", 7, null, { id: "search" }]) {
      shell().emit("desktop://file-command", payload);
    }
    expect(first.mock.calls).toEqual([["search"]]);
    expect(second.mock.calls).toEqual([["parent"], ["selectAll"]]);
    expect(shell().sent("plugin:event|listen")).toHaveLength(1);

    unmount();
    shell().emit("desktop://file-command", "open");
    await settle();
    expect(second).toHaveBeenCalledTimes(2);
    expect(shell().listenerCount("desktop://file-command")).toBe(0);
  });

  it("removes a listener that was still being installed when it unmounted", async () => {
    shell().handle("desktop_set_file_menu", () => null);
    const handler = vi.fn();
    const { unmount } = renderHook(() => useFileMenu(handler, items));
    unmount();
    await settle();
    shell().emit("desktop://file-command", "open");
    expect(handler).not.toHaveBeenCalled();
    expect(shell().listenerCount("desktop://file-command")).toBe(0);
  });
});
