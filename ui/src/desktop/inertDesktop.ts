// A desktop handle that reaches no desktop: for pages and tests that show a
// window without the desktop side (the development pages, component tests).
// Touches: nothing.
import type { DesktopIntegration } from "./integration";
import { defaultDesktopPreferences } from "./preferences";

export function inertDesktop(): DesktopIntegration {
  return {
    preferences: defaultDesktopPreferences,
    ready: true,
    supported: false,
    error: "",
    clearError: () => {},
    setTray: async () => {},
    setShortcut: async () => {},
    quickUpload: { current: null },
    openAssistant: { current: null },
    assistantWork: { current: null },
    attachEngine: () => () => {},
  };
}
