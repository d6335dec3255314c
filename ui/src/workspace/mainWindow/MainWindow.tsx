// The signed-in frame: the account's address and storage, the root's banner
// with its retry, the security sheet, the step-up dialog and sign-out. The
// full workspace (listing, sidebar, transfers) takes this place when it
// arrives.
// Touches: pure rendering; the service through the signed-in client.
import { useState } from "react";
import type { User } from "../../bootstrap/clients";
import type { DesktopIntegration } from "../../desktop/integration";
import { errorMessage, formatTime, useCatalogue } from "../../i18n";
import { StorageMeter } from "../../kit";
import { SecuritySettings } from "../security/SecuritySettings";
import { StepUpDialog } from "../stepUp/StepUpDialog";
import { useSignedInApi } from "../stepUp/useSignedInApi";

export interface MainWindowProps {
  desktop: DesktopIntegration;
  user: User | null;
  token: string;
  banner: { error: unknown } | null;
  busy: boolean;
  onRetry: () => void;
  onLogout: () => void;
  onRefreshUser: () => Promise<void>;
}

export function MainWindow({ user, token, banner, busy, onRetry, onLogout }: MainWindowProps) {
  const texts = useCatalogue()();
  const signedIn = useSignedInApi(token);
  const [securityOpen, setSecurityOpen] = useState(false);
  return (
    <main className="main-window">
      <div className="sign-in-drag" data-velun-drag-region="" />
      {banner && (
        <div className="offline-banner" role="alert">
          <span>{errorMessage(banner.error)}</span>
          <button type="button" className="button" onClick={onRetry} disabled={busy}>
            {texts.common.retry}
          </button>
        </div>
      )}
      <header className="main-window-account">
        {user && <p className="account-email">{user.email}</p>}
        {signedIn.validUntil !== null && (
          <p className="confirmation-until">{texts.files.confirmationUntil(formatTime(signedIn.validUntil))}</p>
        )}
        <button type="button" className="button" onClick={() => setSecurityOpen(true)} disabled={user === null}>
          {texts.files.securityMenu}
        </button>
        <button type="button" className="button" onClick={onLogout} disabled={busy}>
          {texts.files.logout}
        </button>
      </header>
      {user && <StorageMeter used={user.usedBytes} quota={user.quotaBytes} />}
      {securityOpen && user && (
        <SecuritySettings
          client={signedIn.api}
          userId={user.id}
          onClose={() => setSecurityOpen(false)}
          onValidity={signedIn.setValidUntil}
        />
      )}
      {signedIn.open && <StepUpDialog client={signedIn.rawApi} email={user?.email ?? null} onClose={signedIn.close} />}
    </main>
  );
}
