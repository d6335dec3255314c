// The shell's folder chooser as the controller asks it: one folder, with a
// title and a folder to start in, counted as a modal while it is open.
// Touches: bridge (invoke).
import { registerModal } from "../../kit/modal";
import { invoke } from "../../shell";

export async function pickFolder(options: { title: string; defaultPath?: string }): Promise<string | null> {
  const unregister = registerModal();
  try {
    const chosen = await invoke("plugin:dialog|open", {
      directory: true,
      multiple: false,
      title: options.title,
      ...(options.defaultPath !== undefined ? { defaultPath: options.defaultPath } : {}),
    });
    return typeof chosen === "string" ? chosen : null;
  } finally {
    unregister();
  }
}
