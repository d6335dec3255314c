// A scripted account for the inbox sheet and the connected AI apps: the
// inbox and the connections in memory, every call recorded by its spy.
// Touches: nothing outside itself.
import { vi } from "vitest";
import { ApiError, type AiConnections, type ClientOptions, type Inbox } from "../../../api";
import type { SettingsClient } from "../SettingsDialog";

export const inboxFolder = "0b6f9a52-3f5e-4c1e-9d7a-2a3b4c5d6e7f";

export function inboxRecord(fields: Partial<Inbox> = {}): Inbox {
  return {
    address: "in-1@inbox.velun.test",
    enabled: true,
    folderId: inboxFolder,
    allowedSenders: ["ann@example.com"],
    recent: [],
    ...fields,
  };
}

export function aiConnection(id: string, fields: Partial<AiConnections[number]> = {}): AiConnections[number] {
  return {
    id,
    clientName: "Sorter",
    redirectHost: "sorter.example",
    scopes: ["files:read"],
    createdAt: Date.UTC(2026, 2, 5, 12),
    expiresAt: Date.UTC(2027, 2, 5, 12),
    ...fields,
  };
}

export function fakeSettingsClient() {
  const state = {
    inbox: null as Inbox | null,
    connections: [] as AiConnections,
    // A code the next change refuses with.
    refuse: null as string | null,
  };
  const changed = (inbox: Inbox) => {
    if (state.refuse) {
      const code = state.refuse;
      state.refuse = null;
      throw new ApiError(409, code);
    }
    state.inbox = inbox;
    return inbox;
  };
  const client = {
    state,
    getInbox: vi.fn(async (): Promise<Inbox | null> => state.inbox),
    createInbox: vi.fn(async () => changed(inboxRecord())),
    updateInbox: vi.fn(async (changes: { enabled?: boolean; folderId?: string | null; allowedSenders?: string[] }) => {
      if (!state.inbox) throw new ApiError(404, "not_found");
      return changed({ ...state.inbox, ...changes, folderId: changes.folderId ?? state.inbox.folderId });
    }),
    rotateInbox: vi.fn(async () => {
      if (!state.inbox) throw new ApiError(404, "not_found");
      return changed({ ...state.inbox, address: `${state.inbox.address}x` });
    }),
    aiConnections: vi.fn(async () => state.connections),
    revokeAiConnection: vi.fn(async (id: string) => {
      state.connections = state.connections.filter((connection) => connection.id !== id);
    }),
    // Every signal a call was given, in order.
    signals: [] as AbortSignal[],
    withOptions(options: ClientOptions = {}) {
      if (options.signal) client.signals.push(options.signal);
      return client;
    },
  };
  return client as typeof client & SettingsClient;
}
