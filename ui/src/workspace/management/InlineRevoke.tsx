// A link's revoke button, which turns into its question in place: the
// warning, the confirming button and cancel.
// Touches: DOM.
import { useCatalogue } from "../../i18n";

export interface InlineRevokeProps {
  asking: boolean;
  busy: boolean;
  warning: string;
  revokeText: string;
  confirmText: string;
  onAsk: () => void;
  onConfirm: () => void;
  onCancel: () => void;
}

export function InlineRevoke(props: InlineRevokeProps) {
  const catalogue = useCatalogue();
  if (!props.asking) {
    return (
      <button type="button" className="button quiet" onClick={props.onAsk}>
        {props.revokeText}
      </button>
    );
  }
  return (
    <span className="inline-confirm">
      <span>{props.warning}</span>
      <button type="button" className="button danger" disabled={props.busy} onClick={props.onConfirm}>
        {props.confirmText}
      </button>
      <button type="button" className="button quiet" disabled={props.busy} onClick={props.onCancel}>
        {catalogue().common.cancel}
      </button>
    </span>
  );
}
