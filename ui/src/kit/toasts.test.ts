import { ToastStore, type ToastInput } from "./toasts";

const info = (text: string, extra: Partial<ToastInput> = {}): ToastInput => ({
  tone: "info",
  message: () => text,
  ...extra,
});

function messages(store: ToastStore): string[] {
  return store.getSnapshot().map((toast) => toast.message());
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("ToastStore", () => {
  it("numbers toasts from 1 and dismisses each after its duration", () => {
    const store = new ToastStore(1000);
    expect(store.show(info("a"))).toBe(1);
    vi.advanceTimersByTime(500);
    expect(store.show(info("b"))).toBe(2);
    vi.advanceTimersByTime(500);
    expect(messages(store)).toEqual(["b"]);
    vi.advanceTimersByTime(500);
    expect(messages(store)).toEqual([]);
  });

  it("removes the oldest toast, even a held one, when a fourth arrives", () => {
    const store = new ToastStore(1000);
    const first = store.show(info("a"));
    store.show(info("b"));
    store.show(info("c"));
    store.hold(first);
    store.show(info("d"));
    expect(messages(store)).toEqual(["b", "c", "d"]);
    // The evicted toast left no timer or held mark behind.
    store.release(first);
    expect(vi.getTimerCount()).toBe(3);
  });

  it("keeps a held toast past its duration and gives it the full duration on release", () => {
    const store = new ToastStore(1000);
    const id = store.show(info("a"));
    vi.advanceTimersByTime(900);
    store.hold(id);
    vi.advanceTimersByTime(5000);
    expect(messages(store)).toEqual(["a"]);
    store.release(id);
    vi.advanceTimersByTime(999);
    expect(messages(store)).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(messages(store)).toEqual([]);
  });

  it("starts no timer when releasing a toast that was never held", () => {
    const clock = { set: vi.fn(() => 7), clear: vi.fn() };
    const store = new ToastStore(1000, clock);
    const id = store.show(info("a"));
    store.release(id);
    expect(clock.set).toHaveBeenCalledTimes(1);
    expect(clock.clear).not.toHaveBeenCalled();
  });

  it("undoes through the newest toast that offers an undo", () => {
    const store = new ToastStore();
    const older = vi.fn();
    const newer = vi.fn();
    store.show(info("old", { undo: older }));
    store.show(info("new", { undo: newer }));
    store.show(info("plain"));
    expect(store.latestUndo()?.message()).toBe("new");
    let shownDuringUndo: string[] = [];
    newer.mockImplementation(() => {
      shownDuringUndo = messages(store);
    });
    expect(store.undoLatest()).toBe(true);
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
    // The toast is gone before its undo runs.
    expect(shownDuringUndo).toEqual(["old", "plain"]);
  });

  it("reports false and changes nothing when no toast offers an undo", () => {
    const store = new ToastStore();
    store.show(info("plain"));
    const before = store.getSnapshot();
    const listener = vi.fn();
    store.subscribe(listener);
    expect(store.undoLatest()).toBe(false);
    expect(store.getSnapshot()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it("notifies nobody when dismissing an id that is not shown", () => {
    const store = new ToastStore();
    const id = store.show(info("a"));
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    store.dismiss(id + 1);
    expect(listener).not.toHaveBeenCalled();
    store.dismiss(id);
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
    store.show(info("b"));
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("replaces the snapshot array on every change", () => {
    const store = new ToastStore();
    const empty = store.getSnapshot();
    store.show(info("a"));
    expect(store.getSnapshot()).not.toBe(empty);
    expect(store.getSnapshot()).toBe(store.getSnapshot());
  });

  it("cancels every timer when disposed", () => {
    const store = new ToastStore();
    store.show(info("a"));
    store.hold(store.show(info("b")));
    store.dispose();
    expect(messages(store)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("honours a smaller limit", () => {
    const store = new ToastStore(1000, undefined, 1);
    store.show(info("a"));
    store.show(info("b"));
    expect(messages(store)).toEqual(["b"]);
  });
});
