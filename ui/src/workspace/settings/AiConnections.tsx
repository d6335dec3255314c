// The connected AI apps: outside applications the user authorised to
// organise the cloud files, each with a way to revoke it.
// Touches: pure React; the service through the client.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AiConnections as Connections, ApiClient } from "../../api";
import { errorMessage, useCatalogue } from "../../i18n";
import { SafeName } from "../../kit";

export type AiConnectionsClient = Pick<ApiClient, "aiConnections" | "revokeAiConnection" | "withOptions">;

// The date in the system's own locale, not the app's language: the same form
// the user sees for dates elsewhere on the computer.
export function systemDate(value: number): string {
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(value);
}

export function AiConnections({ client }: { client: AiConnectionsClient }) {
  const texts = useCatalogue()();
  const [list, setList] = useState<Connections | null>(null);
  const [error, setError] = useState<{ error: unknown } | null>(null);
  const [revoking, setRevoking] = useState(false);
  const alive = useRef<AbortController | null>(null);

  const load = useCallback(async (signal: AbortSignal) => {
    const fresh = await client.withOptions({ signal }).aiConnections();
    if (!signal.aborted) setList(fresh);
  }, [client]);

  useEffect(() => {
    const controller = new AbortController();
    alive.current = controller;
    load(controller.signal).catch((failure: unknown) => {
      if (!controller.signal.aborted) setError({ error: failure });
    });
    return () => controller.abort();
  }, [load]);

  async function revoke(id: string) {
    const signal = alive.current?.signal;
    if (revoking || !signal) return;
    setRevoking(true);
    setError(null);
    try {
      await client.withOptions({ signal }).revokeAiConnection(id);
      await load(signal);
    } catch (failure) {
      if (!signal.aborted) setError({ error: failure });
    } finally {
      if (!signal.aborted) setRevoking(false);
    }
  }

  const scopeLabel = (scope: string) => (scope === "files:write" ? texts.aiConnections.write : texts.aiConnections.read);

  return (
    <section className="ai-connections" aria-label={texts.aiConnections.title}>
      <h3>{texts.aiConnections.title}</h3>
      <p>{texts.aiConnections.intro}</p>
      {list === null && !error && <p role="status">{texts.aiConnections.loading}</p>}
      {list !== null && list.length === 0 && <p>{texts.aiConnections.empty}</p>}
      {list !== null && list.length > 0 && (
        <ul className="ai-connection-list">
          {list.map((connection) => (
            <li key={connection.id} className="ai-connection">
              <strong>
                <SafeName name={connection.clientName} />
              </strong>
              <dl>
                <dt>{texts.aiConnections.host}</dt>
                <dd>
                  <SafeName name={connection.redirectHost} />
                </dd>
                <dt>{texts.aiConnections.created}</dt>
                <dd>{systemDate(connection.createdAt)}</dd>
              </dl>
              <p className="ai-connection-scopes">{connection.scopes.map(scopeLabel).join(", ")}</p>
              <button type="button" className="button danger" disabled={revoking} onClick={() => void revoke(connection.id)}>
                {texts.aiConnections.revoke}
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert">{errorMessage(error.error)}</p>}
    </section>
  );
}
