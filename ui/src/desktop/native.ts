// The native side of the File and View menus: the page's wishes for their
// entries, and the entries the user chooses.
// Touches: bridge (invoke, listen).
import { invoke, listen, type Unlisten } from "../shell";

// The page's wish for one menu entry; a text replaces the entry's label.
export interface FileMenuItem {
  id: string;
  enabled: boolean;
  text?: string | null;
}

export function setFileMenu(items: unknown): Promise<void> {
  return invoke<void>("desktop_set_file_menu", { items: items as Record<string, unknown>[] });
}

// Calls handler with the payload of every "desktop://file-command".
export function listenFileCommands(handler: (payload: unknown) => void): Promise<Unlisten> {
  return listen<unknown>("desktop://file-command", handler);
}
