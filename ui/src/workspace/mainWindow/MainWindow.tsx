// The signed-in frame: the account's address and storage, the root's banner
// with its retry, the general settings, help, the security sheet, the
// step-up dialog and sign-out. The
// full workspace (listing, sidebar, transfers) takes this place when it
// arrives.
// Touches: pure rendering; the service through the signed-in client.
import { useEffect, useState } from "react";
import type { User } from "../../bootstrap/clients";
import type { DesktopIntegration } from "../../desktop/integration";
import { errorMessage, formatTime, useCatalogue } from "../../i18n";
import { StorageMeter } from "../../kit";
import { HelpDialog } from "../help/HelpDialog";
import { registerHelpOpener, type HelpTopic } from "../help/registry";
import { SecuritySettings } from "../security/SecuritySettings";
import { SettingsDialog } from "../settings/SettingsDialog";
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

export function MainWindow({ user, token, banner, busy, onRetry, onLogout, onRefreshUser }: MainWindowProps) {
  const texts = useCatalogue()();
  const signedIn = useSignedInApi(token);
  const [securityOpen, setSecurityOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [helpTopic, setHelpTopic] = useState<HelpTopic | null>(null);
  const userId = user?.id ?? null;

  // The assistant's help tool opens topics in this window while it is signed in.
  useEffect(() => {
    if (userId === null) return;
    return registerHelpOpener(signedIn.api, userId, setHelpTopic);
  }, [signedIn.api, userId]);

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
        <button type="button" className="button" onClick={() => setSettingsOpen(true)} disabled={user === null}>
          {texts.settings.general}
        </button>
        <button type="button" className="button" onClick={() => setHelpTopic("overview")}>
          {texts.help.title}
        </button>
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
      {settingsOpen && user && (
        <SettingsDialog
          client={signedIn.api}
          onInboxChanged={() => void onRefreshUser().catch(() => console.warn("user_refresh_failed"))}
          onClose={() => setSettingsOpen(false)}
        />
      )}
      {helpTopic && <HelpDialog topic={helpTopic} onTopic={setHelpTopic} onClose={() => setHelpTopic(null)} />}
      {signedIn.open && <StepUpDialog client={signedIn.rawApi} email={user?.email ?? null} onClose={signedIn.close} />}
    </main>
  );
}
