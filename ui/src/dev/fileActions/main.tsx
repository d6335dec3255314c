// Development-only page with the signed-in main window, for the browser
// test of its file actions: the shell is a stand-in (service requests go to
// the address the test forwards to the local service; the destructive
// question is answered yes and recorded), the file dialog and the shell's
// file chooser answer what the test put in their queues, and the transfer
// commands go to the test's native stand-in (nativeTransfers.mjs) through a
// binding. Never part of the shipped page.
// Touches: DOM (mounts into its own document, a global for the test).
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { inertDesktop } from "../../desktop/inertDesktop";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import type { DialogAnswer, FileDialogProps } from "../../workspace/mainWindow/actions/types";
import { MainWindow } from "../../workspace/mainWindow/MainWindow";
import { installShellStandIn, type Handler } from "../sharing/native";

setLanguagePreference("en");

const harness = {
  // What the destructive question was asked, in order.
  questions: [] as string[],
  // Answers of the file dialog, taken one per question.
  answers: [] as Partial<DialogAnswer>[],
  // Titles of the file dialog's questions.
  asked: [] as string[],
  // Answers of the shell's file chooser (local paths), taken one per opening.
  picks: [] as string[][],
  // What each opening of the chooser asked for, with the paths it answered.
  chooser: [] as { multiple?: boolean; directory?: boolean; title?: string; answer: string[] | null }[],
  // A native event to the page's listeners (the stand-in sends its own).
  emit: (_event: string, _payload: unknown) => {},
  // Hands these commands to the test's native stand-in.
  useNative(names: string[]) {
    for (const name of names) handlers[name] = (args: unknown) => callNative(name, args);
  },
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

type NativeReply = { ok: unknown } | { error: unknown };

declare global {
  interface Window {
    __fileActionsHarness?: typeof harness;
    __fileActionsNative?: (command: string, args: unknown) => Promise<NativeReply>;
  }
}

// A command of the test's native stand-in: its reply, or its error value thrown.
async function callNative(command: string, args: unknown): Promise<unknown> {
  const binding = window.__fileActionsNative;
  if (binding === undefined) throw `Command ${command} not found`;
  const reply = await binding(command, args);
  if ("error" in reply) throw reply.error;
  return reply.ok;
}

function chooseFiles(options: { multiple?: boolean; directory?: boolean; title?: string }) {
  const answer = harness.picks.shift() ?? null;
  harness.chooser.push({ ...options, answer });
  if (answer === null) return null;
  return options.multiple ? answer : (answer[0] ?? null);
}

let listeners = 1;
const handlers: Record<string, Handler> = {
  "plugin:event|listen": () => listeners++,
  "plugin:event|unlisten": () => null,
  // The window's assistant with no granted folder, and its saved layout
  // with the panel folded, so that the list keeps the harness's narrow page.
  assistant_open: () => [],
  assistant_suggestions: () => [],
  assistant_journal: () => [],
  assistant_close: () => null,
  window_panel_state: ({ panel }: { panel?: unknown }) => panel ?? { open: false, width: 400 },
  desktop_set_file_menu: () => null,
  "plugin:dialog|open": chooseFiles,
  desktop_confirm_destructive: ({ message }: { message: string }) => {
    harness.questions.push(message);
    return true;
  },
};
harness.emit = installShellStandIn(handlers).emit;

window.__fileActionsHarness = harness;
document.body.dataset.harnessReady = "";
