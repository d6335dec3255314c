// The frame around the main window's list: the account menu, the banners
// above the list and the footer.
// Touches: pure rendering (texts from the active catalogue).
import { useState } from "react";
import { errorMessage, formatTime, useCatalogue } from "../../i18n";
import { ConnectionStatus, type ConnectionStatusValue } from "../../kit";

export interface AccountMenuProps {
  email: string | null;
  busy: boolean;
  acting: boolean;
  hasShortcutDialog: boolean;
  onGeneral: () => void;
  onSecurity: () => void;
  onShortcut: () => void;
  onSignOut: () => void;
  // Given both, the window owns the menu's open state.
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

// The first two characters of the address's local part, in upper case for
// the active language.
export function avatarText(email: string | null, locale: string): string {
  if (!email) return "";
  const local = email.split("@")[0] ?? "";
  return [...local].slice(0, 2).join("").toLocaleUpperCase(locale);
}

export function AccountMenu(props: AccountMenuProps) {
  const texts = useCatalogue()();
  const [ownOpen, setOwnOpen] = useState(false);
  const open = props.open ?? ownOpen;
  const setOpen = props.onOpenChange ?? setOwnOpen;
  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className="account-menu">
      <button type="button" className="account-button" aria-label={texts.files.accountMenu} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="avatar" aria-hidden="true">
          {avatarText(props.email, document.documentElement.lang || "en")}
        </span>
        <span className="account-email">{props.email}</span>
        <span className="subtle">{texts.files.yourSpace}</span>
      </button>
      {open && (
        <div className="menu" role="menu">
          <button type="button" role="menuitem" onClick={choose(props.onGeneral)} disabled={props.email === null}>
            {texts.settings.general}
          </button>
          <button type="button" role="menuitem" onClick={choose(props.onSecurity)} disabled={props.busy || props.acting || props.email === null}>
            {texts.files.securityMenu}
          </button>
          {props.hasShortcutDialog && (
            <button type="button" role="menuitem" onClick={choose(props.onShortcut)}>
              {texts.desktop.settings}
            </button>
          )}
          <hr />
          <button type="button" role="menuitem" onClick={choose(props.onSignOut)} disabled={props.busy || props.acting}>
            {texts.files.logout}
          </button>
        </div>
      )}
    </div>
  );
}

export interface BannersProps {
  rootBanner: { error: unknown } | null;
  busy: boolean;
  onRetryRoot: () => void;
  errorNotice: unknown;
  onRepair: () => void;
  onReload: () => void;
  onDismiss: () => void;
}

function needsRepair(error: unknown): boolean {
  return (error as { code?: unknown } | null)?.code === "assistant_content_policy_corrupt";
}

export function Banners({ rootBanner, busy, onRetryRoot, errorNotice, onRepair, onReload, onDismiss }: BannersProps) {
  const texts = useCatalogue()();
  return (
    <>
      {rootBanner && (
        <div className="offline-banner" role="alert">
          <span>{errorMessage(rootBanner.error)}</span>
          <button type="button" className="button" onClick={onRetryRoot} disabled={busy}>
            {texts.common.retry}
          </button>
        </div>
      )}
      {errorNotice !== null && errorNotice !== "" && (
        <div className="error-banner" role="alert">
          <span>{errorMessage(errorNotice)}</span>
          {needsRepair(errorNotice) && (
            <button type="button" className="button" onClick={onRepair}>
              {texts.assistantContentRecovery.repair}
            </button>
          )}
          <button type="button" className="button" onClick={onReload}>
            {texts.common.refresh}
          </button>
          <button type="button" className="icon-button" aria-label={texts.files.closeNotice} onClick={onDismiss}>
            ×
          </button>
        </div>
      )}
    </>
  );
}

export interface FooterProps {
  selectionText: string | null;
  connection: ConnectionStatusValue | null;
  validUntil: number | null;
  onRefresh: () => void;
}

export function Footer({ selectionText, connection, validUntil, onRefresh }: FooterProps) {
  const texts = useCatalogue()();
  return (
    <footer className="window-footer">
      {selectionText !== null && <span className="selection-summary">{selectionText}</span>}
      <ConnectionStatus status={connection} />
      {validUntil !== null && <span className="confirmation-until">{texts.files.confirmationUntil(formatTime(validUntil))}</span>}
      <button type="button" className="icon-button" aria-label={texts.files.refreshList} title={texts.files.shortcut(texts.files.refreshList, "Ctrl+R")} onClick={onRefresh}>
        ↻
      </button>
    </footer>
  );
}
