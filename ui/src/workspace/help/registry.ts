// The help topics and the registry through which the assistant opens one in
// the signed-in window: one opener per client and user, each registration
// with an epoch of its own, so that a request prepared for one window never
// reaches the window that replaced it.
// Touches: module state (the registry).
import { z } from "zod";
import { ApiError } from "../../api/errors";
import { helpTopics, helpTopicSchema } from "../../api/fields";

export { helpTopics, helpTopicSchema };

export type HelpTopic = z.infer<typeof helpTopicSchema>;

export type HelpOpener = (topic: HelpTopic) => void;

interface HelpEntry {
  readonly epoch: string;
  readonly open: HelpOpener;
}

const entries = new WeakMap<object, Map<string, HelpEntry>>();

function entriesOf(client: object): Map<string, HelpEntry> {
  let byUser = entries.get(client);
  if (!byUser) {
    byUser = new Map();
    entries.set(client, byUser);
  }
  return byUser;
}

// Replaces any earlier opener of this client and user; the removal takes
// away only this registration, never a newer one.
export function registerHelpOpener(client: object, userId: string, open: HelpOpener): () => void {
  const entry: HelpEntry = { epoch: crypto.randomUUID(), open };
  const byUser = entriesOf(client);
  byUser.set(userId, entry);
  return () => {
    if (byUser.get(userId) === entry) byUser.delete(userId);
  };
}

function currentEntry(client: object, userId: string, signal?: AbortSignal): HelpEntry {
  signal?.throwIfAborted();
  const entry = entries.get(client)?.get(userId);
  if (!entry) throw new ApiError(0, "account_unavailable");
  return entry;
}

export async function helpEpoch(client: object, userId: string, signal?: AbortSignal): Promise<string> {
  return currentEntry(client, userId, signal).epoch;
}

export async function openHelpTopic(
  client: object,
  userId: string,
  topic: unknown,
  signal?: AbortSignal,
  epoch?: string,
): Promise<void> {
  const checked = helpTopicSchema.safeParse(topic);
  if (!checked.success) throw new ApiError(0, "invalid_request");
  const entry = currentEntry(client, userId, signal);
  if (epoch !== undefined && epoch !== entry.epoch) throw new ApiError(0, "account_unavailable");
  entry.open(checked.data);
}
