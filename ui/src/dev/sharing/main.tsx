// Development-only page with the sharing views, for the browser test: the
// shell is a stand-in (./native), the service calls go to the address the
// test forwards to the local service. Never part of the shipped page.
// Touches: DOM (mounts into its own document, a global for the test).
import { createElement, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ApiClient } from "../../api/client";
import type { Folder } from "../../api/responseSchemas";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import { BucketForm } from "../../workspace/buckets/BucketForm";
import { BucketsView } from "../../workspace/buckets/BucketsView";
import { ShareForm } from "../../workspace/sharing/ShareForm";
import { SharesView } from "../../workspace/sharing/SharesView";
import { installShellStandIn } from "./native";

setLanguagePreference("en");

// What the stand-in shell did.
const copied: string[] = [];
const fileKey = `${"Kx9_".repeat(10)}abA`;

// A fixed 21 × 21 matrix: the harness draws what the native side answers.
const matrix = { size: 21, modules: Array.from({ length: 441 }, (_, i) => (i * 7) % 3 === 0) };

installShellStandIn({
  share_file_key: () => fileKey,
  clipboard_write: ({ text }: { text: string }) => {
    copied.push(text);
    return null;
  },
  qr_matrix: () => matrix,
});

let root: Root | null = null;

function show(element: ReactElement) {
  root?.unmount();
  root = createRoot(document.getElementById("root")!);
  root.render(element);
}

function client(token: string) {
  return new ApiClient("https://api.velun.app", token).withOptions({ retries: 0 });
}

const harness = {
  copied,
  fileKey,
  closed: 0,
  shareForm(token: string, userId: string, file: { id: string; name: string }) {
    show(createElement(ShareForm, { client: client(token), userId, file, onClose: () => (harness.closed += 1) }));
  },
  sharesView(token: string) {
    show(createElement(SharesView, { client: client(token), onReveal: () => {}, onBrowse: () => {} }));
  },
  bucketForm(token: string, userId: string, folder: Folder) {
    show(createElement(BucketForm, { client: client(token), userId, folder, onClose: () => (harness.closed += 1) }));
  },
  bucketsView(token: string) {
    show(createElement(BucketsView, { client: client(token), onBrowse: () => {} }));
  },
};

declare global {
  interface Window {
    __sharingHarness?: typeof harness;
  }
}

window.__sharingHarness = harness;
document.body.dataset.harnessReady = "";
