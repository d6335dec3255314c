// The owner of the signed-in session: restores it at start, switches between
// the start screen, the sign-in screen and the main window, and moves between
// them on sign-in, sign-out, a rejected token and a revoked session.
// Touches: pure React state; the service and the shell through the session
// helpers and the client factory.
import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, MessageError, useConnectionStatus } from "../api";
import type { DesktopIntegration } from "../desktop/integration";
import { catalogue } from "../i18n";
import { ConnectionStatus, ScreenBoundary } from "../kit";
import { onSessionRevoked } from "../workspace/sessions/revocation";
import { loadSession, signOutLocally } from "../workspace/signIn/native";
import { SignInScreen } from "../workspace/signIn/SignInScreen";
import { MainWindow } from "../workspace/mainWindow/MainWindow";
import { defaultClientFor, type ClientFor, type User } from "./clients";
import { StartScreen } from "./StartScreen";
import { startupRetry } from "./startupRetry";

export interface Session {
  token: string;
  // Absent between a sign-in and the first answer of GET /me.
  user: User | null;
}

export interface RootProps {
  desktop: DesktopIntegration;
  clientFor?: ClientFor;
}

// A held error; null is "none" (the empty text of the banner and the notice
// means the same: nothing shown).
type Held = { error: unknown } | null;

const isUnauthorized = (error: unknown) => error instanceof ApiError && error.status === 401;

export function Root({ desktop, clientFor = defaultClientFor }: RootProps) {
  const [session, setSessionState] = useState<Session | null>(null);
  const [starting, setStarting] = useState(true);
  const [delayed, setDelayed] = useState(false);
  const [startError, setStartError] = useState<Held>(null);
  const [banner, setBanner] = useState<Held>(null);
  const [notice, setNotice] = useState<Held>(null);
  const [busy, setBusyState] = useState(false);
  const status = useConnectionStatus();

  const latest = useRef<Session | null>(null);
  const guard = useRef(false);
  const attempt = useRef<AbortController | null>(null);

  const setSession = useCallback((next: Session | null) => {
    latest.current = next;
    setSessionState(next);
  }, []);
  const setBusy = useCallback((next: boolean) => {
    guard.current = next;
    setBusyState(next);
  }, []);

  const restoreSession = useCallback(async () => {
    attempt.current?.abort();
    const controller = new AbortController();
    attempt.current = controller;
    const { signal } = controller;
    setStarting(true);
    setDelayed(false);
    setStartError(null);
    let failure: Held = null;
    try {
      const token = await loadSession();
      if (signal.aborted) return;
      if (token !== null) {
        const client = clientFor(token);
        try {
          const user = await startupRetry(
            () => client.me({ signal, retries: 0 }),
            signal,
            () => setDelayed(true),
          );
          if (signal.aborted) return;
          setSession({ token, user });
          setBanner(null);
        } catch (error) {
          if (signal.aborted) return;
          if (!isUnauthorized(error)) throw error;
          await signOutLocally();
          if (signal.aborted) return;
          setSession(null);
        }
      }
    } catch (error) {
      failure = { error };
    }
    if (signal.aborted) return;
    if (failure) setStartError(failure);
    setStarting(false);
  }, [clientFor, setSession]);

  useEffect(() => {
    void restoreSession();
    return () => attempt.current?.abort();
  }, [restoreSession]);

  // The answer counts only while the session it was asked for is still the
  // one held: a sign-out or revocation meanwhile stays.
  const loadUser = useCallback(
    async (token: string) => {
      const held = () => latest.current?.token === token;
      try {
        const user = await clientFor(token).me();
        if (!held()) return;
        setSession({ token, user });
        setBanner(null);
      } catch (error) {
        if (!held()) return;
        if (isUnauthorized(error)) {
          try {
            await signOutLocally();
            if (!held()) return;
            setSession(null);
            setBanner(null);
          } catch (failure) {
            if (held()) setBanner({ error: failure });
          }
          return;
        }
        const offline = error instanceof ApiError && error.code === "network";
        setBanner({ error: offline ? new MessageError(() => catalogue().app.offline) : error });
      }
    },
    [clientFor, setSession],
  );

  const completeSignIn = useCallback(
    async (token: string) => {
      setSession({ token, user: null });
      setNotice(null);
      setBanner(null);
      setBusy(true);
      try {
        await loadUser(token);
      } finally {
        setBusy(false);
      }
    },
    [loadUser, setBusy, setSession],
  );

  const retryUser = useCallback(async () => {
    const current = latest.current;
    if (!current || guard.current) return;
    setBusy(true);
    try {
      await loadUser(current.token);
    } finally {
      setBusy(false);
    }
  }, [loadUser, setBusy]);

  const signOut = useCallback(async () => {
    const current = latest.current;
    if (!current || guard.current) return;
    setBusy(true);
    let remembered: Held = null;
    try {
      await clientFor(current.token).logout();
    } catch (error) {
      if (!(error instanceof ApiError && error.code === "network")) remembered = { error };
    }
    try {
      await signOutLocally();
      setSession(null);
      setBanner(null);
      setNotice(remembered);
    } catch (error) {
      setBanner({ error });
    } finally {
      setBusy(false);
    }
  }, [clientFor, setBusy, setSession]);

  const refreshUser = useCallback(async () => {
    const current = latest.current;
    if (!current) return;
    const user = await clientFor(current.token).me();
    if (latest.current?.token === current.token) setSession({ token: current.token, user });
  }, [clientFor, setSession]);

  const userId = session?.user?.id;
  const token = session?.token;
  useEffect(() => {
    if (userId === undefined || token === undefined) return;
    let registered = true;
    let handling = false;
    const current = () => registered && latest.current?.token === token;
    const stop = onSessionRevoked(userId, () => {
      if (!current() || handling) return;
      handling = true;
      setBusy(true);
      void signOutLocally()
        .then(
          () => {
            if (!current()) return;
            setBusy(false);
            setSession(null);
            setBanner(null);
            setNotice(null);
          },
          (error: unknown) => {
            if (current()) setBanner({ error });
          },
        )
        .finally(() => {
          if (current()) setBusy(false);
          // The mark belongs to this registration; once the session is gone
          // a new sign-in registers afresh.
          handling = false;
        });
    });
    return () => {
      registered = false;
      stop();
    };
  }, [userId, token, setBusy, setSession]);

  if (starting || startError) {
    return (
      <ScreenBoundary resetKey="start">
        <StartScreen error={startError} delayed={delayed} onRetry={() => void restoreSession()} />
      </ScreenBoundary>
    );
  }
  if (session) {
    return (
      <ScreenBoundary resetKey={session.token}>
        <MainWindow
          desktop={desktop}
          user={session.user}
          token={session.token}
          banner={banner}
          busy={busy}
          onRetry={() => void retryUser()}
          onLogout={() => void signOut()}
          onRefreshUser={refreshUser}
        />
      </ScreenBoundary>
    );
  }
  return (
    <>
      <ScreenBoundary resetKey="sign-in">
        <SignInScreen notice={notice} onSession={(next) => void completeSignIn(next)} clientFor={clientFor} />
      </ScreenBoundary>
      <ConnectionStatus status={status} floating />
    </>
  );
}
