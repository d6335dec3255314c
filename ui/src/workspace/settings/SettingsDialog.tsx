// The "General" settings: the interface language, the assistant's
// notifications, the e-mail inbox and the connected AI apps. The inbox
// replaces this content while it is open and hands it back when closed.
// Touches: pure React; local storage through the language and notification
// preferences; the service through the client.
import { useState, type ReactNode } from "react";
import { notificationsEnabled, setNotificationsEnabled } from "../../assistant/notifications/preferences";
import {
  languagePreference,
  parseLanguagePreference,
  setLanguagePreference,
  useCatalogue,
  type LanguagePreference,
} from "../../i18n";
import { DialogShell, useWhenHidden } from "../../kit";
import { AiConnections, type AiConnectionsClient } from "./AiConnections";
import { InboxSettings, type InboxClient } from "./InboxSettings";

export type SettingsClient = InboxClient & AiConnectionsClient;

export interface SettingsDialogProps {
  client?: SettingsClient | null;
  // The assistant's file-access panel, once the assistant screens exist.
  accessPanel?: ReactNode;
  onInboxChanged: () => void;
  onClose: () => void;
}

const languageChoices: readonly LanguagePreference[] = ["system", "pl", "en"];

export function SettingsDialog({ client, accessPanel, onInboxChanged, onClose }: SettingsDialogProps) {
  const texts = useCatalogue()();
  const [view, setView] = useState<"general" | "inbox">("general");
  const [notify, setNotify] = useState(notificationsEnabled);
  // The preference that could not be stored, if any.
  const [failed, setFailed] = useState<"language" | "notifications" | null>(null);
  useWhenHidden(onClose);

  const languageLabel = { system: texts.settings.system, pl: texts.settings.polish, en: texts.settings.english };

  function chooseLanguage(value: string) {
    setFailed(setLanguagePreference(parseLanguagePreference(value)) ? null : "language");
  }

  function chooseNotifications(value: boolean) {
    if (setNotificationsEnabled(value)) {
      setNotify(value);
      setFailed(null);
    } else {
      setFailed("notifications");
    }
  }

  if (view === "inbox" && client) {
    return <InboxSettings client={client} onClose={() => setView("general")} onChanged={onInboxChanged} />;
  }

  return (
    <DialogShell title={texts.settings.general} onClose={onClose} className="settings-dialog">
      <label className="settings-language">
        {texts.settings.language}
        <select value={languagePreference()} onChange={(event) => chooseLanguage(event.target.value)}>
          {languageChoices.map((choice) => (
            <option key={choice} value={choice}>
              {languageLabel[choice]}
            </option>
          ))}
        </select>
      </label>
      <label className="settings-notifications">
        <input type="checkbox" checked={notify} onChange={(event) => chooseNotifications(event.target.checked)} />
        {texts.assistantNotifications.enabled}
      </label>
      {failed !== null && (
        <p role="alert">{failed === "language" ? texts.settings.persistenceFailed : texts.settings.notificationsFailed}</p>
      )}
      {accessPanel}
      {client && (
        <>
          <button type="button" className="button" onClick={() => setView("inbox")}>
            {texts.inbox.open}
          </button>
          <AiConnections client={client} />
        </>
      )}
      <div className="dialog-actions">
        <button type="button" className="button primary" onClick={onClose}>
          {texts.common.done}
        </button>
      </div>
    </DialogShell>
  );
}
