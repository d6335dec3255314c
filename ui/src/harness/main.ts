// Development page for window tests, never shipped: it loads page modules
// that the start screen does not use yet and hands them to test scripts, so
// that they run against the real bridge and native commands.
// Touches: DOM (a global for test scripts).
import * as api from "../api";

declare global {
  interface Window {
    __velunHarness?: { api: typeof api };
  }
}

window.__velunHarness = { api };
document.body.dataset.harnessReady = "true";
