// The native key commands as the key setup uses them. The page does no
// cryptography itself: the master key is created, committed, discarded and
// restored on the native side, and only the recovery key's display text and
// the wrapped master key's storage text pass through here.
// Touches: bridge (invoke).
import { z } from "zod";
import { ApiError } from "../api/errors";
import { invoke } from "../shell";

export interface LocalKeyStatus {
  hasLocalKey: boolean;
}

export interface CreatedKeys {
  recoveryKey: string;
  wrappedMasterKey: string;
}

const localKeyStatusSchema = z.object({ hasLocalKey: z.boolean() });
const createdKeysSchema = z.object({ recoveryKey: z.string().min(1), wrappedMasterKey: z.string().min(1) });

// Whether this computer holds a usable master key for the user. A reply of
// another form counts as a failure of the key access, never as "no key".
export async function localKeyStatus(userId: string): Promise<LocalKeyStatus> {
  const reply = localKeyStatusSchema.safeParse(await invoke("keys_local_status", { userId }));
  if (!reply.success) throw new ApiError(0, "key_access_failed");
  return { hasLocalKey: reply.data.hasLocalKey };
}

// Creates a pending master key. When the reply cannot be read, the key the
// native side now holds as pending is discarded so that a later attempt is
// not refused as "key_setup_active".
export async function createKeys(userId: string): Promise<CreatedKeys> {
  const reply = createdKeysSchema.safeParse(await invoke("keys_create", { userId }));
  if (!reply.success) {
    await invoke("keys_discard", { userId }).catch(() => undefined);
    throw new ApiError(0, "crypto_failed");
  }
  return { recoveryKey: reply.data.recoveryKey, wrappedMasterKey: reply.data.wrappedMasterKey };
}

export async function commitKey(userId: string): Promise<void> {
  await invoke("keys_commit", { userId });
}

export async function discardKey(userId: string): Promise<void> {
  await invoke("keys_discard", { userId });
}

// The recovery key goes to the native side exactly as typed: its parser
// accepts lower case, spaces and missing dashes.
export async function restoreKey(userId: string, recoveryKey: string, wrappedMasterKey: string): Promise<void> {
  await invoke("keys_restore", { userId, recoveryKey, wrappedMasterKey });
}
