// What the window shows while the stored session is being verified.
// Touches: pure rendering.
import { useConnectionStatus } from "../api";
import { errorMessage, useCatalogue } from "../i18n";
import { ConnectionStatus } from "../kit";

export interface StartScreenProps {
  // The error that ended the last attempt; null while none did.
  error: { error: unknown } | null;
  delayed: boolean;
  onRetry: () => void;
}

export function StartScreen({ error, delayed, onRetry }: StartScreenProps) {
  const texts = useCatalogue()();
  const status = useConnectionStatus();
  const retry = (
    <button className="button" type="button" onClick={onRetry}>
      {texts.common.retry}
    </button>
  );
  return (
    <main className="startup">
      <div className="sign-in-drag" data-velun-drag-region="" />
      {error ? (
        <>
          <p role="alert">{errorMessage(error.error)}</p>
          {retry}
        </>
      ) : (
        <>
          <p role="status">{texts.app.opening}</p>
          {delayed && (
            <>
              <small role="status">{texts.app.openingDelayed}</small>
              {retry}
            </>
          )}
        </>
      )}
      <ConnectionStatus status={status} floating />
    </main>
  );
}
