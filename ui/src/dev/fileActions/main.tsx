// Development-only page with the signed-in main window, for the browser
// test of its file actions: the shell is a stand-in (service requests go to
// the address the test forwards to the local service; the destructive
// question is answered yes and recorded), and the file dialog answers what
// the test put in the queue. Never part of the shipped page.
// Touches: DOM (mounts into its own document, a global for the test).
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { inertDesktop } from "../../desktop/inertDesktop";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import type { DialogAnswer, FileDialogProps } from "../../workspace/mainWindow/actions/types";
import { MainWindow } from "../../workspace/mainWindow/MainWindow";
import { installShellStandIn } from "../sharing/native";

setLanguagePreference("en");

const harness = {
  // What the destructive question was asked, in order.
  questions: [] as string[],
  // Answers of the file dialog, taken one per question.
  answers: [] as Partial<DialogAnswer>[],
  // Titles of the file dialog's questions.
  asked: [] as string[],
  start(token: string, user: { id: string; email: string }) {
    createRoot(document.getElementById("root")!).render(
      createElement(MainWindow, {
        desktop: inertDesktop(),
        user: { ...user, usedBytes: 0, quotaBytes: 1_000_000, createdAt: 1 },
        token,
        banner: null,
        busy: false,
        onRetry: () => {},
        onLogout: () => {},
        onRefreshUser: () => Promise.resolve(),
        fileDialog: HarnessDialog,
      }),
    );
  },
};

function HarnessDialog({ request, onClose }: FileDialogProps) {
  const reply = () => {
    harness.asked.push(request.title);
    const given = harness.answers.shift();
    onClose(
      given === undefined
        ? null
        : { value: "", folderId: null, folderName: null, archive: false, encrypted: false, privacyLevel: "standard", ...given },
    );
  };
  return createElement(
    "div",
    { role: "dialog", "aria-label": request.title },
    createElement("button", { type: "button", onClick: reply }, "Answer"),
  );
}

let listeners = 1;
installShellStandIn({
  "plugin:event|listen": () => listeners++,
  "plugin:event|unlisten": () => null,
  upload_journal_list: () => [],
  upload_journal_scans: () => [],
  // The window's assistant with no granted folder, and its saved layout
  // with the panel folded, so that the list keeps the harness's narrow page.
  assistant_open: () => [],
  assistant_suggestions: () => [],
  assistant_journal: () => [],
  assistant_close: () => null,
  window_panel_state: ({ panel }: { panel?: unknown }) => panel ?? { open: false, width: 400 },
  desktop_set_file_menu: () => null,
  desktop_confirm_destructive: ({ message }: { message: string }) => {
    harness.questions.push(message);
    return true;
  },
});

declare global {
  interface Window {
    __fileActionsHarness?: typeof harness;
  }
}

window.__fileActionsHarness = harness;
document.body.dataset.harnessReady = "";
