import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../shell";
import { FakeBridge } from "../../shell/fakeBridge";
import { clampPanelState, useAssistantPanel } from "./useAssistantPanel";

afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("clampPanelState", () => {
  it("keeps open and clamps the width, 400 when not finite", () => {
    expect(clampPanelState({ open: false, width: 100 })).toEqual({ open: false, width: 320 });
    expect(clampPanelState({ open: true, width: 330.7 })).toEqual({ open: true, width: 330.7 });
    expect(clampPanelState({ open: true, width: 1000 })).toEqual({ open: true, width: 640 });
    expect(clampPanelState({ open: true, width: Number.NaN })).toEqual({ open: true, width: 400 });
  });
});

describe("useAssistantPanel", () => {
  it("adopts the stored panel and sends the last of quick changes 200 ms later", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge();
    setBridge(bridge);
    bridge.handle("window_panel_state", ({ panel }) => panel ?? { open: false, width: 700 });
    const { result } = renderHook(() => useAssistantPanel());
    expect(result.current.panel).toEqual({ open: true, width: 400 });
    await settle();
    expect(result.current.panel).toEqual({ open: false, width: 640 });

    act(() => result.current.setPanel({ open: true, width: 500 }));
    await act(() => vi.advanceTimersByTimeAsync(150));
    act(() => result.current.setPanel({ open: true, width: 100 }));
    expect(result.current.panel).toEqual({ open: true, width: 320 });
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(bridge.sent("window_panel_state")).toEqual([{}]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.sent("window_panel_state")).toEqual([{}, { panel: { open: true, width: 320 } }]);
    expect(result.current.error).toBeNull();
  });

  it("keeps a change the user made before the stored panel arrived, and reports refusals", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge();
    setBridge(bridge);
    let answer: (value: unknown) => void = () => {};
    bridge.handle("window_panel_state", ({ panel }) => {
      if (panel) throw "window_state_failed";
      return new Promise((resolve) => (answer = resolve));
    });
    const { result } = renderHook(() => useAssistantPanel());
    await settle();
    act(() => result.current.setPanel({ open: false, width: 450 }));
    await act(async () => answer({ open: true, width: 600 }));
    await settle();
    expect(result.current.panel).toEqual({ open: false, width: 450 });
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(bridge.sent("window_panel_state")).toEqual([{}, { panel: { open: false, width: 450 } }]);
    expect(result.current.error).toBe("window_state_failed");
  });

  it("outside the shell keeps the defaults and calls nothing", async () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useAssistantPanel());
    await settle();
    act(() => result.current.setPanel({ open: false, width: 500 }));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(result.current).toMatchObject({ panel: { open: false, width: 500 }, error: null });
  });
});
