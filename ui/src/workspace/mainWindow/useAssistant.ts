// The signed-in user's assistant in the main window: one controller per
// user, client and transfer engine, with its notifications connected, its
// navigation requests and change-history revisions followed, and the
// desktop side's hold on it; disposed when any of those change.
// Touches: the bridge through the controller (notifications, native
// assistant commands); local storage through the controller.
import { useEffect, useRef, useState } from "react";
import type { ApiClient } from "../../api";
import type { AssistantController } from "../../assistant/controller/controller";
import { createAssistantController } from "../../assistant/controller/wiring";
import type { DesktopIntegration } from "../../desktop/integration";
import type { BatchEngine } from "../../transfers";

interface AssistantOptions {
  client: ApiClient;
  userId: string | null;
  engine: BatchEngine | null;
  desktop: Pick<DesktopIntegration, "assistantWork">;
  // A clicked notification: its conversation is selected; the panel opens.
  onOpen: () => void;
  onNavigate: (folderId: string | null, itemId?: string) => void;
  // The change history moved: the place and the user record reload.
  onChanged: () => void;
  onError: (error: unknown) => void;
}

export function useAssistant(options: AssistantOptions): AssistantController | null {
  const { client, userId, engine, desktop } = options;
  const [controller, setController] = useState<AssistantController | null>(null);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    if (userId === null || engine === null) return;
    const made = createAssistantController(client, engine, userId);
    setController(made);
    made.notifications
      .connect(
        (id) => {
          made.select(id);
          latest.current.onOpen();
        },
        () => made.getSnapshot().workingIds.length > 0,
      )
      .catch(() => console.warn("notification_connect_failed"));
    let navigation = made.getSnapshot().navigation;
    let revision = made.getSnapshot().changesRevision;
    const unsubscribe = made.subscribe(() => {
      const snapshot = made.getSnapshot();
      if (snapshot.navigation !== navigation) {
        navigation = snapshot.navigation;
        if (navigation !== null) latest.current.onNavigate(navigation.folderId, navigation.itemId);
      }
      if (snapshot.changesRevision !== revision) {
        revision = snapshot.changesRevision;
        if (revision !== 0) latest.current.onChanged();
      }
    });
    void made.initialize();
    const work = desktop.assistantWork;
    work.current = made;
    return () => {
      unsubscribe();
      if (work.current === made) work.current = null;
      setController(null);
      made.dispose().catch((error: unknown) => latest.current.onError(error));
    };
  }, [client, userId, engine, desktop.assistantWork]);

  return controller;
}
