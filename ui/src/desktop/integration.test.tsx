import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { taskProgressFor } from "../assistant/taskProgress";
import { englishCatalogue, polishCatalogue, setLanguagePreference } from "../i18n";
import { createStore } from "../kit/store";
import { shell, withFakeShell } from "../shell/fakeBridge";
import type { TransferItem } from "../transfers/engine";
import { useDesktopIntegration, type DesktopEngine } from "./integration";
import { desktopPreferencesKey } from "./preferences";
import { trayLabels } from "./traySummary";

withFakeShell();

const desktopCommands = new Set([
  "tray_set_labels",
  "desktop_set_tray",
  "tray_set_summary",
  "desktop_set_shortcut",
  "desktop_ready",
  "desktop_show",
  "desktop_quit_reply",
  "plugin:dialog|message",
]);

// The desktop commands sent so far, in order, with their arguments.
const sentInOrder = () => shell().calls.filter((call) => desktopCommands.has(call.cmd));
const names = () => sentInOrder().map((call) => call.cmd);

let trayReply: { supported: boolean; enabled: boolean } | null;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  setLanguagePreference("en");
  trayReply = null;
  shell()
    .handle("tray_set_labels", () => null)
    .handle("tray_set_summary", () => null)
    .handle("desktop_set_tray", ({ enabled }) => trayReply ?? { supported: true, enabled })
    .handle("desktop_set_shortcut", () => null)
    .handle("desktop_ready", () => null)
    .handle("desktop_show", () => null)
    .handle("desktop_quit_reply", () => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setLanguagePreference("en");
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

async function mount() {
  const hook = renderHook(() => useDesktopIntegration());
  await settle();
  return hook;
}

function fakeEngine(rows: TransferItem[] = []) {
  const store = createStore<readonly TransferItem[]>(rows);
  const engine: DesktopEngine & { set(rows: TransferItem[]): void } = {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    dispose: vi.fn(async () => {}),
    set: (next) => store.set(next),
  };
  return engine;
}

const upload = (id: string, status: TransferItem["status"]) =>
  ({ id, direction: "upload", status, size: 100, sent: 0, speed: 0 }) as TransferItem;

describe("useDesktopIntegration start", () => {
  it("applies the defaults in order when nothing is stored", async () => {
    const { result } = await mount();
    expect(names()).toEqual(["tray_set_labels", "desktop_set_tray", "tray_set_summary", "desktop_set_shortcut", "desktop_ready"]);
    const [labels, tray, summary, shortcut] = sentInOrder();
    expect(labels!.args).toEqual({ labels: trayLabels() });
    expect(tray!.args).toEqual({ enabled: true });
    expect(summary!.args).toEqual({ status: "No transfers", percent: null, active: false });
    expect(shortcut!.args).toEqual({ shortcut: null });
    expect(result.current.ready).toBe(true);
    expect(result.current.error).toBeNull();
    expect(result.current.preferences).toEqual({ tray: true, shortcut: null, shortcutOptIn: false });
  });

  it("sends the stored icon choice, and no shortcut the user did not opt into", async () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ tray: false, shortcut: "Control+Alt+KeyK", shortcutOptIn: false }));
    const { result } = await mount();
    expect(shell().sent("desktop_set_tray")).toEqual([{ enabled: false }]);
    expect(shell().sent("desktop_set_shortcut")).toEqual([{ shortcut: null }]);
    expect(result.current.preferences.tray).toBe(false);
  });

  it("applies a chosen shortcut, and on refusal goes on without it, keeping the stored record", async () => {
    const stored = JSON.stringify({ tray: true, shortcut: "Control+Alt+KeyK", shortcutOptIn: true });
    localStorage.setItem(desktopPreferencesKey, stored);
    shell().handle("desktop_set_shortcut", () => {
      throw "desktop_shortcut_failed";
    });
    const { result } = await mount();
    expect(shell().sent("desktop_set_shortcut")).toEqual([{ shortcut: "Control+Alt+KeyK" }]);
    expect(result.current.error).toBe("desktop_shortcut_refused");
    expect(result.current.preferences).toEqual({ tray: true, shortcut: null, shortcutOptIn: true });
    expect(result.current.ready).toBe(true);
    expect(localStorage.getItem(desktopPreferencesKey)).toBe(stored);
  });

  it("shows the settings error and applies the defaults when the stored text is not JSON", async () => {
    localStorage.setItem(desktopPreferencesKey, "{tray: no");
    const { result } = await mount();
    expect(result.current.error).toBe("desktop_preferences_failed");
    expect(shell().sent("desktop_set_tray")).toEqual([{ enabled: true }]);
    expect(result.current.ready).toBe(true);
  });

  it("shows the icon off and unsupported when it cannot be created, without storing that", async () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ tray: true }));
    trayReply = { supported: false, enabled: false };
    const { result } = await mount();
    expect(result.current.preferences.tray).toBe(false);
    expect(result.current.supported).toBe(false);
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toEqual({ tray: true });
  });

  it.each(["tray_set_labels", "desktop_set_tray", "desktop_ready"])("stops unready when %s fails", async (failing) => {
    shell().handle(failing, () => {
      throw "desktop_failed";
    });
    const { result } = await mount();
    expect(result.current.error).toBe("desktop_failed");
    expect(result.current.ready).toBe(false);
    expect(names().at(-1)).toBe(failing);
  });

  it("listens while mounted only", async () => {
    const { unmount } = await mount();
    expect(shell().listenerCount("desktop://quit")).toBe(1);
    expect(shell().listenerCount("desktop://action")).toBe(1);
    unmount();
    await settle();
    expect(shell().listenerCount("desktop://quit")).toBe(0);
    expect(shell().listenerCount("desktop://action")).toBe(0);
  });
});

describe("useDesktopIntegration actions", () => {
  it("brings the window forward and asks to sign in while nobody has attached a handler", async () => {
    const { result } = await mount();
    act(() => shell().emit("desktop://action", "files"));
    await settle();
    expect(names().at(-1)).toBe("desktop_show");
    expect(result.current.error).toBe("desktop_login_required");
  });

  it("hands the actions to the main window's handlers, read when they arrive", async () => {
    const { result } = await mount();
    const quickUpload = vi.fn(async (_folder: boolean) => {});
    const openAssistant = vi.fn(() => Promise.reject(new Error("no")));
    result.current.quickUpload.current = quickUpload;
    result.current.openAssistant.current = openAssistant;
    act(() => {
      shell().emit("desktop://action", "files");
      shell().emit("desktop://action", "folder");
      shell().emit("desktop://action", "settings");
    });
    await settle();
    expect(quickUpload.mock.calls).toEqual([[false], [true]]);
    expect(result.current.error).toBeNull();
    act(() => shell().emit("desktop://action", "assistant"));
    await settle();
    expect(openAssistant).toHaveBeenCalledTimes(1);
    expect(result.current.error).toBe("desktop_failed");
    expect(shell().sent("desktop_show")).toEqual([]);
  });
});

describe("useDesktopIntegration quit", () => {
  it("refused: replies no and stops nothing; a second question meanwhile is ignored", async () => {
    let answer!: (ok: boolean) => void;
    shell().handle("plugin:dialog|message", () => new Promise((resolve) => (answer = resolve)));
    const { result } = await mount();
    const engine = fakeEngine();
    result.current.attachEngine(engine);
    act(() => shell().emit("desktop://quit", 11));
    await settle();
    act(() => shell().emit("desktop://quit", 12));
    await settle();
    const [question] = shell().sent("plugin:dialog|message");
    expect(question).toMatchObject({
      message: englishCatalogue.desktop.quitQuestion,
      title: "Quit Velun",
      okLabel: "Quit",
      cancelLabel: "Cancel",
    });
    answer(false);
    await settle();
    expect(shell().sent("plugin:dialog|message")).toHaveLength(1);
    expect(shell().sent("desktop_quit_reply")).toEqual([{ requestId: 11, accepted: false }]);
    expect(engine.dispose).not.toHaveBeenCalled();
  });

  it("accepted: stops the assistant, then the transfers even when that failed, then replies yes", async () => {
    shell().handle("plugin:dialog|message", () => true);
    const { result } = await mount();
    const order: string[] = [];
    const engine = fakeEngine();
    vi.mocked(engine.dispose).mockImplementation(async () => void order.push("engine"));
    result.current.assistantWork.current = {
      dispose: async () => {
        order.push("assistant");
        throw new Error("stuck");
      },
    };
    result.current.attachEngine(engine);
    act(() => shell().emit("desktop://quit", 5));
    await settle();
    expect(order).toEqual(["assistant", "engine"]);
    expect(shell().sent("desktop_quit_reply")).toEqual([{ requestId: 5, accepted: true }]);
    expect(result.current.error).toBe("desktop_quit_failed");
  });
});

describe("useDesktopIntegration summaries and language", () => {
  it("follows an attached engine, and returns to idle when it is detached", async () => {
    const { result } = await mount();
    const engine = fakeEngine([upload("a", "active")]);
    const detach = result.current.attachEngine(engine);
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(shell().sent("tray_set_summary").at(-1)).toEqual({ status: "Uploading 1 of 1 - 0%", percent: 0, active: true });
    act(() => taskProgressFor(engine).set("t", { id: "t", direction: "task", filesTotal: 2, filesDone: 0, bytesTotal: 0, bytesDone: 0 }));
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(shell().sent("tray_set_summary").at(-1)?.status).toBe("Assistant: 1 of 3 - 0%");
    detach();
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(shell().sent("tray_set_summary").at(-1)).toEqual({ status: "No transfers", percent: null, active: false });
  });

  it("a stale detach leaves the engine attached after it alone", async () => {
    const { result } = await mount();
    const detachOld = result.current.attachEngine(fakeEngine());
    result.current.attachEngine(fakeEngine([upload("b", "queued")]));
    detachOld();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shell().sent("tray_set_summary").at(-1)?.active).toBe(true);
  });

  it("re-sends the labels and the current status when the language changes", async () => {
    const { result } = await mount();
    result.current.attachEngine(fakeEngine([upload("a", "active")]));
    await act(() => vi.advanceTimersByTimeAsync(250));
    act(() => setLanguagePreference("pl"));
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(shell().sent("tray_set_labels").at(-1)).toEqual({ labels: trayLabels() });
    expect(shell().sent("tray_set_labels").at(-1)?.labels.quit).toBe(polishCatalogue.desktop.quit);
    const { desktop } = polishCatalogue;
    expect(shell().sent("tray_set_summary").at(-1)?.status).toBe(desktop.progress(desktop.uploading, "1", "1", "0"));
  });
});

describe("useDesktopIntegration preferences", () => {
  it("setShortcut refuses a bad text before asking, saves what the native side took, and nothing it refused", async () => {
    const { result } = await mount();
    const before = shell().sent("desktop_set_shortcut").length;
    await expect(result.current.setShortcut("Control+KeyC")).rejects.toBe("desktop_shortcut_invalid");
    expect(shell().sent("desktop_set_shortcut")).toHaveLength(before);

    await act(() => result.current.setShortcut("Control+Alt+KeyU"));
    const saved = { tray: true, shortcut: "Control+Alt+KeyU", shortcutOptIn: true };
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toEqual(saved);
    expect(result.current.preferences).toEqual(saved);

    shell().handle("desktop_set_shortcut", () => {
      throw "desktop_shortcut_refused";
    });
    await expect(result.current.setShortcut(null)).rejects.toBe("desktop_shortcut_refused");
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toEqual(saved);
  });

  it("setTray saves the icon's real state, and refuses an icon that could not be shown", async () => {
    const { result } = await mount();
    await act(() => result.current.setTray(false));
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!).tray).toBe(false);
    trayReply = { supported: false, enabled: false };
    let refusal: unknown;
    await act(() => result.current.setTray(true).catch((error: unknown) => void (refusal = error)));
    expect(refusal).toBe("desktop_failed");
    expect(result.current.supported).toBe(false);
    expect(result.current.preferences.tray).toBe(false);
  });

  it("uses the new record even when it cannot be stored", async () => {
    const { result } = await mount();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      await act(() => result.current.setTray(false));
    } finally {
      setItem.mockRestore();
    }
    expect(result.current.error).toBe("desktop_preferences_failed");
    expect(result.current.preferences.tray).toBe(false);
  });
});
