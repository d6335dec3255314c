// The assistant's file access in one panel: the folders and volumes it may
// see, whole-computer access, consent to read contents per folder, and the
// repair of damaged protection records. Grants go through the folder picker
// and are checked natively; the panel only asks the controller.
// Touches: DOM (React elements, page visibility), timers.
import { useEffect, useRef, useState } from "react";
import { errorMessage, useCatalogue } from "../../i18n";
import { baseName, homeRelative } from "../../kit/paths";
import { SafeName } from "../../kit/SafeName";
import { safeName } from "../../kit/safeText";
import { errorCode } from "./errorCode";
import { assistantVolumes } from "./native";
import "./screens.css";
import "./sheets.css";

// New volumes are looked for this often while the panel is shown.
export const volumeRefreshMs = 15_000;

export interface AccessActions {
  refreshContentConsent(): Promise<void>;
  grant(defaultPath?: string): Promise<boolean>;
  grantVolume(path: string): Promise<void>;
  wholeMac(): Promise<boolean>;
  revoke(root: string): Promise<void>;
  setContentConsent(path: string, allowed: boolean): Promise<void>;
  contentConsentAvailable(path: string): boolean;
  // The panel only starts it; what it resolves to is not its concern.
  repairContentProtection(): Promise<unknown>;
  recoverProtection(): Promise<void>;
  reportError(error: unknown): void;
}

export interface AssistantAccessPanelProps {
  roots: readonly string[];
  contentRoots: readonly string[];
  // Desktop, Documents and Downloads, in that order, where they exist.
  suggestions: readonly string[];
  workingIds: readonly string[];
  error: unknown;
  controller: AccessActions;
  // The volumes the whole-computer mode may still add (mount points).
  volumes?: () => Promise<unknown>;
}

const inside = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((one): one is string => typeof one === "string") : []);

// Asks for the volumes at once and then every 15 s while mounted; a failure
// is the controller's error, and the list shown stays as it was.
function useVolumes(load: () => Promise<unknown>, report: (error: unknown) => void): string[] {
  const [volumes, setVolumes] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    const refresh = () =>
      load().then(
        (value) => {
          if (live) setVolumes(texts(value));
        },
        (error: unknown) => {
          if (live) report(error);
        },
      );
    void refresh();
    const timer = setInterval(() => void refresh(), volumeRefreshMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
    // The panel's lifetime, not each render's callbacks.
  }, []);
  return volumes;
}

function WholeMacConfirmation({ onConfirm, onCancel }: { onConfirm(): void; onCancel(): void }) {
  const catalogue = useCatalogue()();
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  useEffect(() => {
    // Closed when the page is hidden: nothing is granted behind the user's
    // back. One listener while shown, not a new one for every render.
    const hidden = () => {
      if (document.visibilityState === "hidden") cancel.current();
    };
    document.addEventListener("visibilitychange", hidden);
    return () => document.removeEventListener("visibilitychange", hidden);
  }, []);
  return (
    <div className="assistant-card assistant-whole-mac" role="group" aria-label={catalogue.assistant.wholeMac}>
      <p>{catalogue.assistant.wholeMacExplanation}</p>
      <details>
        <summary>{catalogue.assistant.planDetails}</summary>
        <p>{catalogue.assistant.wholeMacDetails}</p>
      </details>
      <button type="button" className="primary" onClick={onConfirm}>
        {catalogue.common.confirm}
      </button>
      <button type="button" onClick={onCancel}>
        {catalogue.common.cancel}
      </button>
    </div>
  );
}

export function AssistantAccessPanel({ roots, contentRoots, suggestions, workingIds, error, controller, volumes = assistantVolumes }: AssistantAccessPanelProps) {
  const catalogue = useCatalogue()();
  const [confirming, setConfirming] = useState(false);
  const running = workingIds.length > 0;
  const offered = useVolumes(volumes, (failure) => controller.reportError(failure)).filter((path) => !roots.includes(path));
  const code = errorCode(error);
  const quick = [catalogue.assistant.desktopFolder, catalogue.assistant.documentsFolder, catalogue.assistant.downloadsFolder];

  useEffect(() => {
    void controller.refreshContentConsent();
    // Once, when the panel opens.
  }, []);

  return (
    <div className="assistant-access">
      <h3>{catalogue.assistant.grants}</h3>
      {code === "assistant_content_policy_corrupt" && (
        <div role="alert">
          <p>{errorMessage(error)}</p>
          <button type="button" onClick={() => void controller.repairContentProtection()}>
            {catalogue.assistantContentRecovery.repair}
          </button>
        </div>
      )}
      {code === "assistant_journal_corrupt" && (
        <button type="button" onClick={() => void controller.recoverProtection()}>
          {catalogue.assistant.recoverProtection}
        </button>
      )}
      {offered.map((path) => (
        <p key={path} className="assistant-access-volume">
          <span>{catalogue.assistant.newVolume(safeName(baseName(path) || path))}</span>
          <button type="button" onClick={() => void controller.grantVolume(path)}>
            {catalogue.assistant.accessAllow}
          </button>
        </p>
      ))}
      {confirming ? (
        <WholeMacConfirmation
          onConfirm={() => {
            setConfirming(false);
            void controller.wholeMac();
          }}
          onCancel={() => setConfirming(false)}
        />
      ) : (
        <button type="button" disabled={running} onClick={() => setConfirming(true)}>
          {catalogue.assistant.wholeMac}
        </button>
      )}
      <p className="assistant-sheet-note">{catalogue.assistant.grantHint}</p>
      <div className="assistant-access-quick">
        {suggestions.slice(0, quick.length).map((path, index) => (
          <button key={path} type="button" disabled={running} onClick={() => void controller.grant(path)}>
            {quick[index]}
          </button>
        ))}
      </div>
      <ul className="assistant-access-roots">
        {roots.map((root) => {
          const consentPossible = controller.contentConsentAvailable(root);
          const consented = contentRoots.some((one) => inside(root, one));
          return (
            <li key={root}>
              <span className="assistant-access-root">
                {homeRelative(root) === "~" ? catalogue.assistant.wholeMac : <SafeName name={root} />}
              </span>
              <button type="button" onClick={() => void controller.revoke(root)}>
                {catalogue.assistant.revoke}
              </button>
              {consentPossible && (
                <>
                  <label>
                    <input type="checkbox" checked={consented} onChange={() => void controller.setContentConsent(root, !consented)} />
                    {catalogue.assistantContent.allow}
                  </label>
                  <p className="assistant-sheet-note">{catalogue.assistantContent.explanation}</p>
                </>
              )}
            </li>
          );
        })}
      </ul>
      <button type="button" disabled={running} onClick={() => void controller.grant()}>
        {catalogue.assistant.grant}
      </button>
    </div>
  );
}
