// The desktop integration the frame keeps running for the page's whole
// life: answers the native quit question, routes the menu-bar and shortcut
// actions to the main window, keeps the native menu texts in the user's
// language, feeds the menu-bar status line from the transfers and applies
// the user's desktop preferences at start, in a fixed order.
// Touches: React state, local storage, bridge (through ./native and the
// confirmation dialog).
import { useCallback, useEffect, useRef, useState } from "react";
import { confirmDialog } from "../assistant/confirm/native";
import { taskProgressFor } from "../assistant/taskProgress";
import { catalogue, subscribeLanguage } from "../i18n";
import type { TransferItem } from "../transfers/engine";
import {
  desktopReady,
  listenDesktopActions,
  listenQuitQuestions,
  registerShortcut,
  replyToQuit,
  sendTrayLabels,
  sendTraySummary,
  setTrayEnabled,
  showMainWindow,
  type TraySummaryRecord,
} from "./native";
import {
  defaultDesktopPreferences,
  readDesktopPreferences,
  writeDesktopPreferences,
  type DesktopPreferences,
} from "./preferences";
import { quitHandler, type Disposable } from "./quitHandler";
import { applyShortcutOrNull, isValidAccelerator } from "./shortcut/accelerator";
import { createSummaryThrottle, type SummaryThrottle } from "./summaryThrottle";
import { createTraySummarizer, idleTraySummary, trayLabels } from "./traySummary";

// A holder the main window fills and empties; read at the moment of use.
export interface AttachPoint<T> {
  current: T | null;
}

// What the menu bar needs of a transfer engine: its rows, their changes,
// and a way to stop it when the application quits.
export interface DesktopEngine extends Disposable {
  subscribe(listener: () => void): () => void;
  getSnapshot(): readonly TransferItem[];
}

export type QuickUpload = (folder: boolean) => Promise<unknown>;
export type OpenAssistant = () => Promise<unknown>;

export interface DesktopIntegration {
  preferences: DesktopPreferences;
  ready: boolean;
  supported: boolean;
  // The code to show in the banner; null before any, "" once dismissed.
  error: string | null;
  clearError: () => void;
  setTray: (enabled: boolean) => Promise<void>;
  setShortcut: (shortcut: string | null) => Promise<void>;
  quickUpload: AttachPoint<QuickUpload>;
  openAssistant: AttachPoint<OpenAssistant>;
  // The signed-in user's assistant, stopped before the engine on quit.
  assistantWork: AttachPoint<Disposable>;
  attachEngine: (engine: DesktopEngine) => () => void;
}

interface Attached {
  engine: DesktopEngine;
  recompute: () => void;
}

function askToQuit(): Promise<boolean> {
  const { desktop } = catalogue();
  return confirmDialog(desktop.quitQuestion, {
    title: desktop.quit,
    okLabel: desktop.quitYes,
    cancelLabel: desktop.cancel,
  });
}

// Stops the assistant first, then the transfers even when that failed; the
// first failure is the one reported.
async function disposeInOrder(first: Disposable | null, second: Disposable | null): Promise<void> {
  let failure: { error: unknown } | null = null;
  try {
    await first?.dispose();
  } catch (error) {
    failure = { error };
  }
  await second?.dispose();
  if (failure) throw failure.error;
}

export function useDesktopIntegration(): DesktopIntegration {
  const [preferences, setPreferences] = useState<DesktopPreferences>(defaultDesktopPreferences);
  const [ready, setReady] = useState(false);
  const [supported, setSupported] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const current = useRef<DesktopPreferences>(defaultDesktopPreferences);
  const quickUpload = useRef<QuickUpload | null>(null);
  const openAssistant = useRef<OpenAssistant | null>(null);
  const assistantWork = useRef<Disposable | null>(null);
  const attached = useRef<Attached | null>(null);
  const throttle = useRef<SummaryThrottle<TraySummaryRecord> | null>(null);

  const clearError = useCallback(() => setError(""), []);

  const save = useCallback((next: DesktopPreferences) => {
    try {
      writeDesktopPreferences(next);
    } catch {
      setError("desktop_preferences_failed");
    }
    current.current = next;
    setPreferences(next);
  }, []);

  const setTray = useCallback(
    async (enabled: boolean) => {
      const reply = await setTrayEnabled(enabled);
      setSupported(reply.supported);
      if (enabled && !reply.enabled) throw "desktop_failed";
      save({ ...current.current, tray: reply.enabled });
    },
    [save],
  );

  const setShortcut = useCallback(
    async (shortcut: string | null) => {
      if (shortcut !== null && !isValidAccelerator(shortcut)) throw "desktop_shortcut_invalid";
      await registerShortcut(shortcut);
      save({ ...current.current, shortcut, shortcutOptIn: shortcut !== null });
    },
    [save],
  );

  const attachEngine = useCallback((engine: DesktopEngine) => {
    const summarize = createTraySummarizer();
    const tasks = taskProgressFor(engine);
    const recompute = () => {
      const summary = summarize(engine.getSnapshot(), tasks.getSnapshot());
      if (attached.current?.engine === engine) throttle.current?.push(summary);
    };
    attached.current = { engine, recompute };
    const stopEngine = engine.subscribe(recompute);
    const stopTasks = tasks.subscribe(recompute);
    recompute();
    return () => {
      stopEngine();
      stopTasks();
      if (attached.current?.engine !== engine) return;
      attached.current = null;
      throttle.current?.push(idleTraySummary());
    };
  }, []);

  useEffect(() => {
    let mounted = true;
    const fail = (code: string) => {
      if (mounted) setError(code);
    };
    const summaries = createSummaryThrottle(sendTraySummary, () => fail("desktop_failed"));
    throttle.current = summaries;

    const stopLanguage = subscribeLanguage(() => {
      sendTrayLabels(trayLabels()).catch(() => fail("desktop_failed"));
      if (attached.current) attached.current.recompute();
      else summaries.push(idleTraySummary());
    });

    const onQuit = quitHandler({
      ask: askToQuit,
      engine: () => ({
        dispose: () => disposeInOrder(assistantWork.current, attached.current?.engine ?? null),
      }),
      reply: replyToQuit,
      report: () => fail("desktop_quit_failed"),
    });

    // An action nobody signed in can take: bring the window forward to sign in.
    const askToSignIn = () => {
      showMainWindow().then(
        () => fail("desktop_login_required"),
        () => fail("desktop_failed"),
      );
    };
    const run = (action: () => Promise<unknown>) => {
      Promise.resolve()
        .then(action)
        .catch(() => fail("desktop_failed"));
    };
    const onAction = (action: unknown) => {
      if (action === "assistant") {
        const open = openAssistant.current;
        if (open) run(open);
        else askToSignIn();
      } else if (action === "files" || action === "folder") {
        const upload = quickUpload.current;
        if (upload) run(() => upload(action === "folder"));
        else askToSignIn();
      }
    };

    const quitListener = listenQuitQuestions((id) => {
      if (mounted) void onQuit(id);
    });
    const actionListener = listenDesktopActions((action) => {
      if (mounted) onAction(action);
    });

    const start = async () => {
      await Promise.all([quitListener, actionListener]);
      if (!mounted) return;
      let stored: DesktopPreferences;
      try {
        stored = readDesktopPreferences();
      } catch {
        fail("desktop_preferences_failed");
        stored = { ...defaultDesktopPreferences };
      }
      await sendTrayLabels(trayLabels());
      const tray = await setTrayEnabled(stored.tray);
      summaries.push(idleTraySummary());
      const shortcut = await applyShortcutOrNull(stored.shortcut, registerShortcut, () =>
        fail("desktop_shortcut_refused"),
      );
      await desktopReady();
      if (!mounted) return;
      const applied = { ...stored, shortcut, tray: tray.enabled };
      current.current = applied;
      setPreferences(applied);
      setSupported(tray.supported);
      setReady(true);
    };
    start().catch(() => fail("desktop_failed"));

    return () => {
      mounted = false;
      stopLanguage();
      summaries.dispose();
      if (throttle.current === summaries) throttle.current = null;
      for (const listener of [quitListener, actionListener]) {
        listener.then((unlisten) => unlisten()).catch(() => setError("desktop_failed"));
      }
    };
  }, []);

  return {
    preferences,
    ready,
    supported,
    error,
    clearError,
    setTray,
    setShortcut,
    quickUpload,
    openAssistant,
    assistantWork,
    attachEngine,
  };
}
