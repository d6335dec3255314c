// The signed-in user's transfer engine: made per user and client, with the
// key gate for encrypted uploads, the conflict questions, the journal of
// unfinished transfers and the desktop side's hold on it; taken down in the
// reverse order.
// Touches: local storage (conflict preferences); the service and the bridge through the engine.
import { useEffect, useMemo, useState } from "react";
import { ConfirmationCancelled, type ApiClient } from "../../api";
import { ensureEncryptionKey } from "../../keys";
import { BatchEngine, ConflictPreferences, ConflictPrompts, type ConflictRequest } from "../../transfers";
import type { TransferSources } from "./transferSources";

export interface EngineSlot {
  // Registers the engine with the desktop side; returns its removal.
  attachEngine?: (engine: BatchEngine) => () => void;
}

interface TransferOptions {
  client: ApiClient;
  userId: string | null;
  desktop: EngineSlot;
  sources: TransferSources;
  // Reloads the place and refreshes the user record.
  refresh: () => unknown;
  onError: (error: unknown) => void;
}

export interface Transfers {
  engine: BatchEngine | null;
  prompts: ConflictPrompts;
}

// A cancelled key setup or an abort is the user's choice, not a failure; a
// key still missing after the setup is one.
export function isKeySetupRefusal(error: unknown): boolean {
  return error instanceof ConfirmationCancelled || (error as { name?: unknown } | null)?.name === "AbortError";
}

function conflictPreferences(userId: string | null): ConflictPreferences | null {
  if (userId === null) return null;
  return new ConflictPreferences(userId, window.localStorage);
}

export function useTransfers({ client, userId, desktop, sources, refresh, onError }: TransferOptions): Transfers {
  const prompts = useMemo(() => new ConflictPrompts(conflictPreferences(userId)), [userId]);
  const [engine, setEngine] = useState<BatchEngine | null>(null);
  const { attachEngine } = desktop;

  useEffect(() => {
    const encryption =
      userId === null
        ? null
        : {
            userId,
            ensureReady: (signal: AbortSignal) => ensureEncryptionKey(client, userId, signal),
            onMissingKey: () =>
              void ensureEncryptionKey(client, userId).catch((error: unknown) => {
                if (!isKeySetupRefusal(error)) onError(error);
              }),
          };
    const made = new BatchEngine(client.withOptions({ retries: 0 }), refresh, encryption);
    const removeResolver = made.setConflictResolver(
      (request: ConflictRequest) => prompts.request(request, request.signal),
      (batch: { id: string }) => prompts.finishBatch(batch.id),
    );
    const unsubscribe = made.subscribe(() => sources.prune(made.getSnapshot().map((item) => item.id)));
    setEngine(made);
    made.loadJournal().catch(onError);
    const detach = attachEngine?.(made);
    return () => {
      removeResolver();
      prompts.cancelAll();
      unsubscribe();
      setEngine(null);
      // The desktop side lets go of the engine once it has stopped.
      made
        .dispose()
        .catch(onError)
        .finally(() => detach?.());
    };
    // The engine belongs to one user and one client; `refresh` and `onError` must be stable.
  }, [client, userId, prompts, attachEngine]);

  return { engine, prompts };
}
