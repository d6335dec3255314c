// The assistant panel's state, kept by the native window state: loaded once,
// and every change the user makes sent 200 ms later (a newer change
// replacing a pending one).
// Touches: bridge through ./native, timers, React state.
import { useCallback, useEffect, useRef, useState } from "react";
import { insideShell, windowPanelState, type PanelState } from "./native";

export type { PanelState } from "./native";

export const defaultPanelState: PanelState = { open: true, width: 400 };
const sendDelayMs = 200;

export function clampPanelState(panel: PanelState): PanelState {
  const width = Number.isFinite(panel.width) ? Math.min(Math.max(panel.width, 320), 640) : 400;
  return { open: panel.open, width };
}

export interface AssistantPanel {
  panel: PanelState;
  error: string | null;
  setPanel: (panel: PanelState) => void;
}

export function useAssistantPanel(): AssistantPanel {
  const [panel, setState] = useState<PanelState>(defaultPanelState);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const touched = useRef(false);
  const [changes, setChanges] = useState(0);

  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (!insideShell()) {
      setLoaded(true);
      return;
    }
    windowPanelState()
      .then((reply) => {
        if (mounted.current && !touched.current) setState(clampPanelState(reply));
      })
      .catch(() => {
        if (mounted.current) setError("window_state_failed");
      })
      .finally(() => {
        if (mounted.current) setLoaded(true);
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!loaded || !touched.current || !insideShell()) return;
    const timer = setTimeout(() => {
      windowPanelState(panel).catch(() => {
        if (mounted.current) setError("window_state_failed");
      });
    }, sendDelayMs);
    return () => clearTimeout(timer);
  }, [loaded, panel, changes]);

  const setPanel = useCallback((next: PanelState) => {
    touched.current = true;
    setState(clampPanelState(next));
    setChanges((count) => count + 1);
  }, []);

  return { panel, error, setPanel };
}
