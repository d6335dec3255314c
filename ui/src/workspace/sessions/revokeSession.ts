// Signs one of the account's sessions out, telling this page's root when
// the session was its own.
// Touches: the service through the client.
import { ApiError, sessionIdSchema, type ApiClient } from "../../api";
import { listenersOf } from "./revocation";

export type SessionsClient = Pick<ApiClient, "listSessions" | "revokeSession" | "revokeOtherSessions" | "withOptions">;

const localSignOutFailed = "Nie udało się zakończyć lokalnej sesji po wylogowaniu urządzenia.";

function checkSignal(signal?: AbortSignal | null) {
  if (signal?.aborted) throw signal.reason;
}

export async function revokeSessionById(
  client: SessionsClient,
  userId: string,
  sessionId: string,
  signal?: AbortSignal | null,
): Promise<{ revoked: string; current: boolean }> {
  checkSignal(signal);
  const id = sessionIdSchema.parse(sessionId);
  const listeners = listenersOf(userId);
  const sessions = await client.listSessions();
  checkSignal(signal);
  const session = sessions.find((entry) => entry.id === id);
  if (!session) throw new ApiError(404, "not_found");
  await client.withOptions({ signal: signal ?? null }).revokeSession(id);
  if (session.current) {
    for (const listener of listeners) {
      if (!listener.registered()) continue;
      try {
        listener.call();
      } catch {
        console.warn(localSignOutFailed);
      }
    }
  }
  return { revoked: id, current: session.current };
}
