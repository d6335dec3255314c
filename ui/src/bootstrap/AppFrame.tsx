// The frame around everything the page shows: the desktop integration and
// the update check run here for the page's whole life, and a desktop error
// floats above the screens until dismissed.
// Touches: pure React; the desktop integration and the update check.
import { useEffect } from "react";
import { useDesktopIntegration } from "../desktop/integration";
import { updateManager } from "../desktop/updateManager";
import { errorMessage, useCatalogue } from "../i18n";
import { Icon } from "../kit";
import type { ClientFor } from "./clients";
import { Root } from "./Root";

export interface AppFrameProps {
  // Tests hand in a fake client; the shipped page uses the default.
  clientFor?: ClientFor;
}

export function AppFrame({ clientFor }: AppFrameProps) {
  const texts = useCatalogue()();
  useEffect(() => updateManager.start(false), []);
  const desktop = useDesktopIntegration();
  return (
    <>
      {desktop.error ? (
        <div className="offline-banner desktop-notice" role="alert">
          <span>{errorMessage(desktop.error)}</span>
          <button type="button" className="icon-button" aria-label={texts.files.closeNotice} onClick={desktop.clearError}>
            <Icon name="close" />
          </button>
        </div>
      ) : null}
      <Root desktop={desktop} {...(clientFor ? { clientFor } : {})} />
    </>
  );
}
