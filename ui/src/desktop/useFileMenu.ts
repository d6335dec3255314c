// Keeps the File and View menus in step with the main window: sends the
// wished entry states whenever they change and hands the entries the user
// chooses to the window's command handler.
// Touches: bridge (through ./native).
import { useEffect, useRef } from "react";
import { isFileCommand, type FileCommand } from "../workspace/mainWindow/fileCommandIds";
import { listenFileCommands, setFileMenu, type FileMenuItem } from "./native";

export function useFileMenu(onCommand: (command: FileCommand) => void, items: readonly FileMenuItem[]): void {
  // The newest handler, so that the listener is installed once.
  const handler = useRef(onCommand);
  handler.current = onCommand;
  const sent = useRef<string | null>(null);

  useEffect(() => {
    let mounted = true;
    const installing = listenFileCommands((payload) => {
      if (mounted && isFileCommand(payload)) handler.current(payload);
    }).catch(() => null);
    return () => {
      mounted = false;
      void installing.then((unlisten) => {
        try {
          unlisten?.();
        } catch {
          // The window is going away; nothing is left to stop.
        }
      });
    };
  }, []);

  const text = JSON.stringify(items);
  useEffect(() => {
    if (text === sent.current) return;
    sent.current = text;
    setFileMenu(JSON.parse(text)).catch(() => {});
  }, [text]);
}
