// The shell's native warning question, used by every screen that asks
// before a change it cannot take back.
// Touches: bridge (invoke).
import { catalogue } from "../../i18n";
import { invoke } from "../../shell";

export interface ConfirmDialogOptions {
  title?: string;
  okLabel?: string;
  cancelLabel?: string;
}

// True when the user chose the OK button.
export async function confirmDialog(message: string, options: ConfirmDialogOptions = {}): Promise<boolean> {
  const texts = catalogue();
  const answer = await invoke("plugin:dialog|message", {
    message,
    title: options.title ?? texts.common.brand,
    kind: "warning",
    okLabel: options.okLabel ?? texts.common.confirm,
    cancelLabel: options.cancelLabel ?? texts.common.cancel,
    buttons: "OkCancel",
  });
  return answer === true;
}
