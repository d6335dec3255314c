// The alert under a form or list that says, in the user's words, what went
// wrong; nothing while there is no failure.
// Touches: DOM.
import { errorMessage } from "../i18n";

export function FormError({ error }: { error: unknown }) {
  if (!error) return null;
  return (
    <p className="form-error" role="alert">
      {errorMessage(error)}
    </p>
  );
}
