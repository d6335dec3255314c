// The question shown when an upload meets a name already taken: upload as a
// newer version, keep both, or skip; optionally remembered, or applied to
// the rest of a folder batch. One instance per question, so each starts from
// the defaults.
// Touches: DOM (through the dialog frame).
import { useState, type FormEvent } from "react";
import { useCatalogue } from "../i18n/catalogue";
import { DialogShell } from "../kit/DialogShell";
import { SafeName } from "../kit/SafeName";
import { conflictChoices, type ConflictChoice, type ConflictDecision } from "./conflicts";
import "./conflictDialog.css";

export interface ConflictDialogProps {
  fileName: string;
  isFolderBatch: boolean;
  // The decision, or null when the dialog was closed or cancelled.
  onClose: (decision: ConflictDecision | null) => void;
}

export function ConflictDialog({ fileName, isFolderBatch, onClose }: ConflictDialogProps) {
  const texts = useCatalogue()();
  const { versions } = texts;
  const [choice, setChoice] = useState<ConflictChoice>("new-version");
  const [remember, setRemember] = useState(false);
  const [applyToBatch, setApplyToBatch] = useState(false);
  const labels: Record<ConflictChoice, string> = {
    "new-version": versions.newer,
    "keep-both": versions.keepBoth,
    skip: versions.skip,
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    onClose({ choice, remember, applyToBatch });
  };

  return (
    <DialogShell title={versions.conflictTitle} onClose={() => onClose(null)}>
      <form onSubmit={submit}>
        <p>
          <SafeName name={fileName} />
        </p>
        <p>{versions.conflictIntro}</p>
        <fieldset className="version-conflict-choices">
          <legend>{versions.conflictIntro}</legend>
          {conflictChoices.map((value) => (
            <label key={value}>
              <input
                type="radio"
                name="conflict-choice"
                value={value}
                checked={choice === value}
                onChange={() => setChoice(value)}
              />
              {labels[value]}
            </label>
          ))}
        </fieldset>
        {choice === "new-version" && <p role="note">{versions.linksWarning}</p>}
        <label className="checkbox-label">
          <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.currentTarget.checked)} />
          {versions.remember}
        </label>
        {isFolderBatch && (
          <label className="checkbox-label">
            <input
              type="checkbox"
              checked={applyToBatch}
              onChange={(event) => setApplyToBatch(event.currentTarget.checked)}
            />
            {versions.applyToBatch}
          </label>
        )}
        <div className="dialog-buttons">
          <button type="button" className="button" onClick={() => onClose(null)}>
            {texts.common.cancel}
          </button>
          <button type="submit" className="button primary">
            {versions.continue}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
