// Asks before a link is revoked; cannot be closed while the revoke runs.
// Touches: DOM.
import type { RefObject } from "react";
import { useCatalogue } from "../../i18n";
import { DialogShell, FormError } from "../../kit";

export interface RevokeConfirmProps {
  title: string;
  message: string;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
  error?: unknown;
  focusReturn?: RefObject<HTMLElement | null>;
}

export function RevokeConfirm({ title, message, busy, onConfirm, onClose, error, focusReturn }: RevokeConfirmProps) {
  const catalogue = useCatalogue();
  return (
    <DialogShell title={title} onClose={onClose} preventClose={busy} focusReturn={focusReturn}>
      <p>{message}</p>
      <FormError error={error} />
      <div className="dialog-actions">
        <button type="button" className="button quiet" onClick={onClose} disabled={busy}>
          {catalogue().common.cancel}
        </button>
        <button type="button" className="button danger" onClick={onConfirm} disabled={busy}>
          {catalogue().sharing.confirmRevoke}
        </button>
      </div>
    </DialogShell>
  );
}
