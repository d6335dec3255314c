// The e-mail inbox sheet: enabling it, the approved senders, its address
// (copy, change) and disabling it. Loads at open and whenever the window
// regains focus while no change runs; one change at a time; closing aborts
// whatever still runs.
// Touches: pure React and window focus events; the service through the
// client, the clipboard through the sharing helpers.
import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, MessageError, type ApiClient, type Inbox } from "../../api";
import { catalogue, errorMessage, useCatalogue } from "../../i18n";
import { DialogShell } from "../../kit";
import { copyText } from "../sharing/native";
import { parseSenders, sendersText } from "./senders";
import "./settings.css";

export type InboxClient = Pick<ApiClient, "getInbox" | "createInbox" | "updateInbox" | "rotateInbox" | "withOptions">;

export interface InboxSettingsProps {
  client: InboxClient;
  onClose: () => void;
  onChanged: () => void;
}

type Confirmation = { kind: "rotate" | "disable"; address: string };
type Notice = { saved: true } | { error: unknown };

// The inbox needs a Standard "Skrzynka" folder; this refusal has its own text.
export function inboxErrorMessage(error: unknown): string {
  if (error instanceof ApiError && error.code === "processing_not_allowed") return catalogue().inbox.refusedPrivate;
  return errorMessage(error);
}

export function InboxSettings({ client, onClose, onChanged }: InboxSettingsProps) {
  const texts = useCatalogue()();
  // undefined until the first load answered; null when there is no inbox.
  const [inbox, setInbox] = useState<Inbox | null | undefined>(undefined);
  const [loading, setLoading] = useState(true);
  const [working, setWorking] = useState(false);
  const [senders, setSenders] = useState("");
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [copied, setCopied] = useState(false);

  const generation = useRef(0);
  const loadAbort = useRef<AbortController | null>(null);
  const changeAbort = useRef<AbortController | null>(null);
  const loadingRef = useRef(true);
  const loadedRef = useRef(false);
  const workingRef = useRef(false);
  const editedRef = useRef(false);

  // A shown inbox replaces the sender text unless the user edited it since
  // the last save (or the caller asks for the list itself).
  const show = useCallback((fresh: Inbox | null, replaceSenders: boolean) => {
    loadedRef.current = true;
    setInbox(fresh);
    if (replaceSenders || !editedRef.current) {
      editedRef.current = false;
      setSenders(fresh ? sendersText(fresh.allowedSenders) : "");
    }
  }, []);

  const load = useCallback(async () => {
    loadAbort.current?.abort();
    const controller = new AbortController();
    loadAbort.current = controller;
    const mine = ++generation.current;
    loadingRef.current = true;
    setLoading(true);
    try {
      const fresh = await client.withOptions({ signal: controller.signal }).getInbox();
      if (mine !== generation.current) return;
      show(fresh, false);
      setNotice(null);
    } catch (failure) {
      if (mine !== generation.current || controller.signal.aborted) return;
      setNotice({ error: failure });
    } finally {
      if (mine === generation.current) {
        loadingRef.current = false;
        setLoading(false);
      }
    }
  }, [client, show]);

  useEffect(() => {
    void load();
    const onFocus = () => {
      if (!workingRef.current) void load();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      generation.current++;
      loadAbort.current?.abort();
      changeAbort.current?.abort();
    };
  }, [load]);

  // Runs one change; ignored while another runs, while loading and before
  // the first load. The returned inbox is shown.
  async function change(work: (api: InboxClient) => Promise<Inbox>, replaceSenders = false) {
    if (workingRef.current || loadingRef.current || !loadedRef.current) return;
    const controller = new AbortController();
    changeAbort.current = controller;
    workingRef.current = true;
    setWorking(true);
    setNotice(null);
    try {
      const result = await work(client.withOptions({ signal: controller.signal }));
      if (controller.signal.aborted) return;
      show(result, replaceSenders);
      setConfirmation(null);
      setNotice({ saved: true });
      onChanged();
    } catch (failure) {
      if (controller.signal.aborted) return;
      setNotice({ error: failure });
    } finally {
      if (changeAbort.current === controller) {
        workingRef.current = false;
        setWorking(false);
      }
    }
  }

  function enable() {
    void change((api) =>
      inbox ? api.updateInbox({ enabled: true, folderId: inbox.folderId }) : api.createInbox(),
    );
  }

  function saveSenders() {
    if (workingRef.current || loadingRef.current || !loadedRef.current) return;
    const list = parseSenders(senders);
    if (list === null) {
      setNotice({ error: new MessageError(() => catalogue().inbox.invalidSenders) });
      return;
    }
    void change((api) => api.updateInbox({ allowedSenders: list }), true);
  }

  // Re-reads the inbox first: the change goes ahead only on the address the
  // user confirmed.
  function confirmChange(confirmed: Confirmation) {
    void change(async (api) => {
      const fresh = await api.getInbox();
      if (fresh === null) throw new ApiError(404, "not_found");
      if (fresh.address !== confirmed.address) {
        show(fresh, false);
        setConfirmation(null);
        throw new MessageError(() => catalogue().inbox.changed);
      }
      return confirmed.kind === "rotate" ? api.rotateInbox() : api.updateInbox({ enabled: false });
    });
  }

  function ask(kind: Confirmation["kind"]) {
    if (!inbox || workingRef.current || loadingRef.current) return;
    setConfirmation({ kind, address: inbox.address });
  }

  async function copyAddress(address: string) {
    try {
      await copyText(address, () => catalogue().inbox.copyFailed);
      setCopied(true);
    } catch (failure) {
      setNotice({ error: failure });
    }
  }

  function close() {
    if (workingRef.current) return;
    onClose();
  }

  const busy = working || loading || inbox === undefined;

  return (
    <DialogShell title={texts.inbox.title} sheet onClose={close} preventClose={working} className="inbox-settings-sheet">
      <section className="inbox-settings">
        <p>{texts.inbox.intro}</p>
        <p>{texts.inbox.folderNote}</p>
        {loading && <p role="status">{texts.inbox.loading}</p>}
        {inbox === null && (
          <>
            <p>{texts.inbox.absent}</p>
            <button type="button" className="button primary" disabled={busy} onClick={enable}>
              {texts.inbox.enable}
            </button>
          </>
        )}
        {inbox && (
          <>
            <p className="inbox-state">{inbox.enabled ? texts.inbox.enabled : texts.inbox.disabled}</p>
            <label className="inbox-address">
              {texts.inbox.address}
              <input readOnly value={inbox.address} onFocus={(event) => event.currentTarget.select()} />
            </label>
            <div className="inbox-row">
              <button type="button" className="button" onClick={() => void copyAddress(inbox.address)}>
                {copied ? texts.common.copied : texts.common.copy}
              </button>
              <button type="button" className="button" disabled={busy} onClick={() => ask("rotate")}>
                {texts.inbox.rotate}
              </button>
            </div>
            <form
              className="inbox-senders"
              onSubmit={(event) => {
                event.preventDefault();
                saveSenders();
              }}
            >
              <label>
                {texts.inbox.senders}
                <textarea
                  rows={5}
                  value={senders}
                  onChange={(event) => {
                    editedRef.current = true;
                    setSenders(event.target.value);
                  }}
                />
              </label>
              <p className="inbox-hint">{texts.inbox.senderHint}</p>
              <button type="submit" className="button" disabled={busy}>
                {texts.inbox.saveSenders}
              </button>
            </form>
            {inbox.enabled ? (
              <button type="button" className="button danger" disabled={busy} onClick={() => ask("disable")}>
                {texts.inbox.disable}
              </button>
            ) : (
              <button type="button" className="button primary" disabled={busy} onClick={enable}>
                {texts.inbox.enable}
              </button>
            )}
          </>
        )}
        {confirmation && (
          <div className="inbox-confirmation" role="group" aria-label={texts.inbox.confirm}>
            <h3>{texts.inbox.confirm}</h3>
            <p>{confirmation.kind === "rotate" ? texts.inbox.rotateWarning : texts.inbox.disableSummary}</p>
            <div className="dialog-actions">
              <button type="button" className="button" disabled={working} onClick={() => setConfirmation(null)}>
                {texts.common.cancel}
              </button>
              <button type="button" className="button danger" disabled={busy} onClick={() => confirmChange(confirmation)}>
                {texts.inbox.confirm}
              </button>
            </div>
          </div>
        )}
        {notice && "saved" in notice && <p role="status">{texts.inbox.settingsChanged}</p>}
        {notice && "error" in notice && <p role="alert">{inboxErrorMessage(notice.error)}</p>}
      </section>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={loading || working} onClick={() => void load()}>
          {texts.inbox.refresh}
        </button>
        <button type="button" className="button" disabled={working} onClick={close}>
          {texts.common.done}
        </button>
      </div>
    </DialogShell>
  );
}
