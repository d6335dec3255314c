// Where a found update is offered: a card in the main window's sidebar, one
// line on the sign-in screen. It follows the update store from the offer
// through the download to the restart.
// Touches: the update store; the native confirmation dialog.
import { useState, useSyncExternalStore } from "react";
import { confirmDialog } from "../assistant/confirm/native";
import { catalogue, currentLanguage, errorMessage, formatNumber, useCatalogue } from "../i18n";
import { updateManager } from "./updateManager";
import { firstNotesLine, pickNotes } from "./updateNotes";
import { UpdateSheet } from "./UpdateSheet";
import "./updates.css";

export interface UpdateNoticeProps {
  // Whether transfers or assistant work would be cut by a restart; asked at
  // the click.
  transfersActive?: () => boolean;
  compact?: boolean;
}

function confirmRestart(text: string): Promise<boolean> {
  const { updates } = catalogue();
  return confirmDialog(text, { title: updates.title, okLabel: updates.restart, cancelLabel: updates.stay });
}

const install = () => void updateManager.install();

export function UpdateNotice({ transfersActive = () => false, compact = false }: UpdateNoticeProps) {
  const state = useSyncExternalStore(updateManager.subscribe, updateManager.getSnapshot);
  const texts = useCatalogue()();
  if (state.status === "idle" || state.status === "checking") return null;

  let content;
  if (state.status === "available") {
    const notes = pickNotes(state.notes, state.notesI18n, currentLanguage()).trim();
    content = (
      <>
        <strong className="update-title">{texts.updates.available(state.version)}</strong>
        {notes !== "" && (
          <span className="update-summary" title={notes}>
            {firstNotesLine(notes)}
          </span>
        )}
        <span className="update-actions">
          {notes !== "" && <UpdateDetails version={state.version} notes={notes} onInstall={install} />}
          <button type="button" className="button primary" onClick={install}>
            {texts.updates.install}
          </button>
        </span>
      </>
    );
  } else if (state.status === "downloading") {
    content = (
      <>
        <span>{texts.updates.downloading(formatNumber(state.percent))}</span>
        <progress aria-label={texts.updates.progressLabel} value={state.percent} max={100} />
      </>
    );
  } else if (state.status === "ready") {
    content = (
      <>
        <span>{texts.updates.ready}</span>
        <button
          type="button"
          className="link-button"
          onClick={() => void updateManager.restart(transfersActive(), confirmRestart)}
        >
          {texts.updates.restart}
        </button>
      </>
    );
  } else {
    content = (
      <>
        <span>{errorMessage(state.message)}</span>
        {state.retry === "install" && (
          <button type="button" className="link-button" onClick={install}>
            {texts.common.retry}
          </button>
        )}
      </>
    );
  }
  return (
    <div className={`update-notice ${compact ? "update-line" : "update-card"}`} role="status">
      {content}
    </div>
  );
}

export interface UpdateDetailsProps {
  version: string;
  notes: string;
  onInstall: () => void;
}

export function UpdateDetails({ version, notes, onInstall }: UpdateDetailsProps) {
  const texts = useCatalogue()().updates;
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="link-button" onClick={() => setOpen(true)}>
        {texts.details}
      </button>
      {open && (
        <UpdateSheet
          title={texts.available(version)}
          notes={notes}
          onClose={() => setOpen(false)}
          onInstall={() => {
            setOpen(false);
            onInstall();
          }}
        />
      )}
    </>
  );
}
