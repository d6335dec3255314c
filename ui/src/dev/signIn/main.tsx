// Development-only page with the whole bootstrap, for the browser test: the
// shell is a stand-in that keeps the session token in the page's storage
// (so that a reload restores it), and the service calls go to the address
// the test forwards to the local service. Never part of the shipped page.
// Touches: DOM (mounts into its own document), local storage.
import { mount } from "../../bootstrap/mount";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import { installShellStandIn } from "../sharing/native";

setLanguagePreference("en");

const tokenKey = "harness.sessionToken";
const matrix = { size: 21, modules: Array.from({ length: 441 }, (_, i) => (i * 7) % 3 === 0) };

installShellStandIn({
  session_load: () => localStorage.getItem(tokenKey),
  session_save: ({ token }: { token: string }) => void localStorage.setItem(tokenKey, token),
  session_clear: () => void localStorage.removeItem(tokenKey),
  device_name: () => "Harness laptop",
  assistant_close: () => null,
  qr_matrix: () => matrix,
  clipboard_write: () => null,
  "plugin:dialog|message": () => true,
});

mount(document);
document.body.dataset.harnessReady = "";
