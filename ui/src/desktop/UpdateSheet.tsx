// The release notes of an offered update in a modal sheet, with Install.
// Touches: DOM (its dialog element, rendered into the document body).
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useCatalogue } from "../i18n";

export interface UpdateSheetProps {
  title: string;
  notes: string;
  onClose: () => void;
  onInstall: () => void;
}

export function UpdateSheet({ title, notes, onClose, onInstall }: UpdateSheetProps) {
  const texts = useCatalogue()().updates;
  const dialog = useRef<HTMLDialogElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) element.showModal();
  }, []);

  return createPortal(
    <dialog
      ref={dialog}
      className="file-dialog update-sheet"
      aria-labelledby="update-sheet-title"
      onCancel={(event) => {
        event.preventDefault();
        close.current();
      }}
      onClose={() => close.current()}
    >
      <h2 id="update-sheet-title">{title}</h2>
      <div className="update-sheet-notes selectable">{notes}</div>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={onClose}>
          {texts.close}
        </button>
        <button type="button" className="button primary" onClick={onInstall}>
          {texts.install}
        </button>
      </div>
    </dialog>,
    document.body,
  );
}
