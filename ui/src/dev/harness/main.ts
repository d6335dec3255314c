// Development page for window tests, never shipped: it loads page modules
// that the start screen does not use yet and hands them to test scripts, so
// that they run against the real bridge and native commands.
// Touches: DOM (a global for test scripts, a mount point).
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import * as api from "../../api";
import * as assistant from "../../assistant";
import * as screens from "../../assistant/screens";
import * as keys from "../../keys";
import * as transfers from "../../transfers";
import "../../styles.css";

// Shows the key set-up sheet for a user; resolves with whether the set-up
// completed once the sheet closes, or rejects with the flow's error.
function mountKeySetup(client: api.ApiClient, userId: string): Promise<boolean> {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  return new Promise<boolean>((resolve, reject) => {
    const finish = (settle: () => void) => {
      root.unmount();
      host.remove();
      settle();
    };
    root.render(
      createElement(keys.KeySetupLauncher, {
        api: client,
        userId,
        onClose: (completed: boolean) => finish(() => resolve(completed)),
        onError: (error: unknown) => finish(() => reject(error)),
      }),
    );
  });
}

// Shows an assistant answer as the chat renders it, in a mount point of its
// own (replaced by the next answer, whose root replaces the last one's).
let answerRoot: Root | null = null;
function mountAnswer(text: string): HTMLElement {
  answerRoot?.unmount();
  document.querySelector("[data-harness-answer]")?.remove();
  const host = document.createElement("div");
  host.dataset.harnessAnswer = "true";
  document.body.append(host);
  const root = createRoot(host);
  answerRoot = root;
  flushSync(() => root.render(createElement(screens.Markdown, { text })));
  return host;
}

declare global {
  interface Window {
    __velunHarness?: {
      api: typeof api;
      assistant: typeof assistant;
      keys: typeof keys;
      transfers: typeof transfers;
      mountKeySetup: typeof mountKeySetup;
      mountAnswer: typeof mountAnswer;
    };
  }
}

window.__velunHarness = { api, assistant, keys, transfers, mountKeySetup, mountAnswer };
document.body.dataset.harnessReady = "true";
