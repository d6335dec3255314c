import { act, fireEvent, render, screen } from "@testing-library/react";
import { setLanguagePreference } from "../i18n";
import { ToastStore } from "./toasts";
import { ToastView } from "./ToastView";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  setLanguagePreference("en");
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("ToastView", () => {
  it("renders toasts oldest first in a polite live region, with their buttons", () => {
    const store = new ToastStore(1000);
    const undo = vi.fn();
    const run = vi.fn();
    render(<ToastView store={store} />);
    act(() => {
      store.show({ tone: "success", message: () => "Moved", undo });
      store.show({ tone: "info", message: () => "Created", action: { label: () => "Show", run } });
    });
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.getAttribute("aria-atomic")).toBe("false");
    const toasts = [...region.querySelectorAll("section")];
    expect(toasts.map((toast) => toast.className)).toEqual(["toast success", "toast info"]);
    expect(toasts.map((toast) => toast.querySelector(".toast-message")!.textContent)).toEqual(["Moved", "Created"]);

    const undoButton = screen.getByRole("button", { name: "Undo" });
    expect(undoButton.getAttribute("title")).toBe("Undo (Ctrl+Z)");
    fireEvent.click(undoButton);
    expect(undo).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot()).toEqual([]);
  });

  it("holds a toast while pointed at or focused and closes it on demand", () => {
    const store = new ToastStore(1000);
    render(<ToastView store={store} />);
    act(() => {
      store.show({ tone: "info", message: () => "Hello" });
    });
    const toast = screen.getByText("Hello").closest("section")!;
    fireEvent.pointerEnter(toast);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.queryByText("Hello")).not.toBeNull();
    fireEvent.pointerLeave(toast);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText("Hello")).toBeNull();

    act(() => {
      store.show({ tone: "info", message: () => "Again" });
    });
    const close = screen.getByRole("button", { name: "Dismiss notification" });
    fireEvent.focus(close);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.queryByText("Again")).not.toBeNull();
    fireEvent.click(close);
    expect(screen.queryByText("Again")).toBeNull();
  });
});
