// The dock's sheets over the window's controller: the snapshot they follow
// and the controller's own sheet operations.
// Touches: DOM (React elements only).
import type { AssistantController } from "../controller/controller";
import { useControllerSnapshot } from "./chatContext";
import { AssistantSheet } from "./Sheets";

export function DockSheet({ controller }: { controller: AssistantController }) {
  const snapshot = useControllerSnapshot(controller);
  return <AssistantSheet snapshot={snapshot} controller={controller} />;
}
