import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionStatus } from "../kit/ConnectionStatus";
import { connectionStatusStore, trackPendingRequest, useConnectionStatus } from "./connectionStatus";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  connectionStatusStore.set(null);
});

describe("connection status", () => {
  it("a request answered after 4.9 s never shows the message", async () => {
    const listener = vi.fn();
    const unsubscribe = connectionStatusStore.subscribe(listener);
    const done = trackPendingRequest();
    await vi.advanceTimersByTimeAsync(4900);
    done();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(connectionStatusStore.getSnapshot()).toBeNull();
    expect(listener).not.toHaveBeenCalled();
    unsubscribe();
  });

  it("shows the message from 5 s until every slow request has ended", async () => {
    const first = trackPendingRequest();
    await vi.advanceTimersByTimeAsync(1000);
    const second = trackPendingRequest();
    await vi.advanceTimersByTimeAsync(3999);
    expect(connectionStatusStore.get()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(connectionStatusStore.get()).toMatchObject({ tone: "warning" });
    expect(connectionStatusStore.get()!.message()).toBe("No response from Velun. Reconnecting…");
    await vi.advanceTimersByTimeAsync(1000);
    first();
    expect(connectionStatusStore.get()).not.toBeNull();
    second();
    expect(connectionStatusStore.get()).toBeNull();
  });

  it("a quick request ending does not clear the message of a slow one", async () => {
    const slow = trackPendingRequest();
    await vi.advanceTimersByTimeAsync(5000);
    trackPendingRequest()();
    expect(connectionStatusStore.get()).not.toBeNull();
    slow();
    expect(connectionStatusStore.get()).toBeNull();
  });

  it("re-renders the indicator that reads it", async () => {
    function Status() {
      return <ConnectionStatus status={useConnectionStatus()} />;
    }
    const view = render(<Status />);
    expect(view.container.textContent).toBe("");
    const done = trackPendingRequest();
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(view.container.textContent).toBe("No response from Velun. Reconnecting…");
    act(() => done());
    expect(view.container.textContent).toBe("");
  });
});
