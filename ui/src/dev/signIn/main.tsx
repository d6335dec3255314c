// Development-only page with the whole bootstrap, for the browser test: the
// shell is a stand-in that keeps the session token in the page's storage
// (so that a reload restores it), and the service calls go to the address
// the test forwards to the local service. Never part of the shipped page.
// Touches: DOM (mounts into its own document), local storage.
import qrcode from "qrcode-generator";
import { mount } from "../../bootstrap/mount";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import { installShellStandIn } from "../sharing/native";

setLanguagePreference("en");

const tokenKey = "harness.sessionToken";

// A real code in place of the native one, so that the test can read the
// drawn code back with a scanner.
function qrMatrix({ text }: { text: string }) {
  const code = qrcode(0, "M");
  code.addData(text, "Byte");
  code.make();
  const size = code.getModuleCount();
  return { size, modules: Array.from({ length: size * size }, (_, i) => code.isDark(Math.floor(i / size), i % size)) };
}

let listeners = 1;
installShellStandIn({
  session_load: () => localStorage.getItem(tokenKey),
  session_save: ({ token }: { token: string }) => void localStorage.setItem(tokenKey, token),
  session_clear: () => void localStorage.removeItem(tokenKey),
  device_name: () => "Harness laptop",
  assistant_close: () => null,
  qr_matrix: qrMatrix,
  clipboard_write: () => null,
  "plugin:dialog|message": () => true,
  // The desktop side of the signed-in window: its listeners, File menu and
  // menu-bar icon are taken and do nothing here.
  "plugin:event|listen": () => listeners++,
  "plugin:event|unlisten": () => null,
  "plugin:event|emit_to": () => null,
  // The window's assistant with no granted folder, and its saved layout
  // with the panel folded.
  assistant_open: () => [],
  // No upload was left unfinished, and a cancelled service call has
  // nothing native to stop.
  upload_journal_list: () => [],
  upload_journal_scans: () => [],
  api_cancel: () => null,
  assistant_suggestions: () => [],
  assistant_journal: () => [],
  window_panel_state: ({ panel }: { panel?: unknown }) => panel ?? { open: false, width: 400 },
  desktop_set_file_menu: () => null,
  desktop_set_tray: ({ enabled }: { enabled: boolean }) => ({ enabled, supported: true }),
  desktop_set_shortcut: () => null,
  desktop_ready: () => null,
  tray_set_labels: () => null,
  tray_set_summary: () => null,
});

mount(document);
document.body.dataset.harnessReady = "";
