// The account's signed-in devices, with signing out one of them or all
// others. Signing out this app's own session is finished by the root.
// Touches: pure React and window focus; the service through the client.
import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, ConfirmationCancelled, type Sessions } from "../../api";
import { errorMessage, formatDate, formatTime, useCatalogue } from "../../i18n";
import { isolatedSafeName, SafeName } from "../../kit";
import { revokeSessionById, type SessionsClient } from "./revokeSession";

export interface SessionsSettingsProps {
  client: SessionsClient;
  userId: string;
  disabled: boolean;
  onBusyChange: (busy: boolean) => void;
}

type Session = Sessions[number];
type Pending = { one: Session } | { others: Session[] };

const dateTime = (value: number) => `${formatDate(value)} ${formatTime(value)}`;

export function SessionsSettings({ client, userId, disabled, onBusyChange }: SessionsSettingsProps) {
  const texts = useCatalogue()();
  const [sessions, setSessions] = useState<Sessions>([]);
  const [loading, setLoading] = useState(true);
  const [revoking, setRevokingState] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  // The last failure, and whether a load (which a good load clears) or a
  // sign-out (which stays until the next sign-out) failed.
  const [error, setError] = useState<{ error: unknown; fromLoad?: boolean } | null>(null);
  const [done, setDone] = useState("");
  const revokingRef = useRef(false);
  const generation = useRef(0);
  const loadAbort = useRef<AbortController | null>(null);

  const load = useCallback(async () => {
    loadAbort.current?.abort();
    const controller = new AbortController();
    loadAbort.current = controller;
    const mine = ++generation.current;
    setLoading(true);
    try {
      const list = await client.withOptions({ signal: controller.signal }).listSessions();
      if (mine === generation.current) {
        setSessions(list);
        setError((shown) => (shown?.fromLoad ? null : shown));
      }
    } catch (failure) {
      if (mine === generation.current && !controller.signal.aborted) setError({ error: failure, fromLoad: true });
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [client]);

  useEffect(() => {
    void load();
    const onFocus = () => {
      if (!revokingRef.current) void load();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      loadAbort.current?.abort();
    };
  }, [load]);

  const setRevoking = (next: boolean) => {
    revokingRef.current = next;
    setRevokingState(next);
    onBusyChange(next);
  };

  async function confirm() {
    if (!pending || revokingRef.current) return;
    setRevoking(true);
    setError(null);
    setDone("");
    let reload = true;
    try {
      if ("one" in pending) {
        const result = await revokeSessionById(client, userId, pending.one.id);
        if (result.current) reload = false;
        else setDone(texts.sessions.revoked);
      } else {
        const result = await client.revokeOtherSessions();
        setDone(texts.sessions.revokedOthers(result.revoked));
      }
      setPending(null);
    } catch (failure) {
      if (!(failure instanceof ConfirmationCancelled)) setError({ error: failure });
      if (failure instanceof ApiError && failure.status === 404) setPending(null);
      else reload = false;
    } finally {
      setRevoking(false);
    }
    if (reload) void load();
  }

  const others = sessions.filter((session) => !session.current);
  const blocked = disabled || loading || revoking;

  return (
    <section className="sessions-settings" aria-labelledby="sessions-title">
      <h2 id="sessions-title">{texts.sessions.title}</h2>
      <p>{texts.sessions.intro}</p>
      <button type="button" className="link-button" onClick={() => void load()} disabled={blocked}>
        {texts.sessions.refresh}
      </button>
      {loading && sessions.length === 0 && <p role="status">{texts.sessions.loading}</p>}
      {!loading && sessions.length === 0 && <p>{texts.sessions.empty}</p>}
      <ul className="sessions-list">
        {sessions.map((session) => (
          <li key={session.id}>
            <SafeName name={session.deviceName} />
            {session.current && <span className="badge">{texts.sessions.current}</span>}
            <span>
              {texts.sessions.lastUsed} {dateTime(session.lastUsedAt)}
            </span>
            <span>
              {texts.sessions.created} {dateTime(session.createdAt)}
            </span>
            {session.pendingMfa && <span>{texts.sessions.pending}</span>}
            <button
              type="button"
              className="button"
              disabled={blocked}
              onClick={() => setPending({ one: session })}
              aria-label={`${texts.sessions.logout}: ${isolatedSafeName(session.deviceName)}`}
            >
              {texts.sessions.logout}
            </button>
          </li>
        ))}
      </ul>
      <button
        type="button"
        className="button"
        disabled={blocked || others.length === 0}
        onClick={() => setPending({ others })}
      >
        {texts.sessions.logoutOthers}
      </button>
      {pending && (
        <div className="confirm-block" role="group" aria-label={texts.sessions.confirm}>
          <p>
            {"one" in pending
              ? texts.sessions.confirmOne(isolatedSafeName(pending.one.deviceName))
              : texts.sessions.confirmOthers(
                  pending.others.map((session) => isolatedSafeName(session.deviceName)).join(", "),
                  pending.others.length,
                )}
          </p>
          {"one" in pending && pending.one.current && <p>{texts.sessions.confirmCurrent}</p>}
          <p>{texts.sessions.revokeWarning}</p>
          <button type="button" className="button danger" disabled={revoking} onClick={() => void confirm()}>
            {texts.sessions.confirm}
          </button>
          <button type="button" className="button" disabled={revoking} onClick={() => setPending(null)}>
            {texts.common.cancel}
          </button>
        </div>
      )}
      {error && <p role="alert">{errorMessage(error.error)}</p>}
      {done !== "" && <p role="status">{done}</p>}
    </section>
  );
}
