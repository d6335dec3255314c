// The signed-in frame: the account's address and storage, the root's banner
// with its retry, the security sheet and sign-out. The full workspace
// (listing, sidebar, transfers) takes this place when it arrives.
// Touches: pure rendering; the security sheet through its props.
import { useState, type ReactNode } from "react";
import type { User } from "../../bootstrap/clients";
import type { DesktopIntegration } from "../../desktop/integration";
import { errorMessage, useCatalogue } from "../../i18n";
import { StorageMeter } from "../../kit";

export interface MainWindowProps {
  desktop: DesktopIntegration;
  user: User | null;
  token: string;
  banner: { error: unknown } | null;
  busy: boolean;
  onRetry: () => void;
  onLogout: () => void;
  onRefreshUser: () => Promise<void>;
  // The security sheet, given the way to close it; none while it has no screen.
  security?: (close: () => void) => ReactNode;
}

export function MainWindow({ user, banner, busy, onRetry, onLogout, security }: MainWindowProps) {
  const texts = useCatalogue()();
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
        {security && (
          <button type="button" className="button" onClick={() => setSecurityOpen(true)}>
            {texts.files.securityMenu}
          </button>
        )}
        <button type="button" className="button" onClick={onLogout} disabled={busy}>
          {texts.files.logout}
        </button>
      </header>
      {user && <StorageMeter used={user.usedBytes} quota={user.quotaBytes} />}
      {securityOpen && security?.(() => setSecurityOpen(false))}
    </main>
  );
}
