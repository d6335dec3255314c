// The page's session helpers: the stored session token, the local sign-out
// and the computer's name for a new session.
// Touches: bridge (invoke); local storage through clearAssistantStorage.
import { z } from "zod";
import { ApiError } from "../../api/errors";
import { clearAssistantStorage } from "../../assistant/storage";
import { invoke } from "../../shell";

const storedTokenSchema = z.string().min(1).nullable();

// The stored token, or null when none is stored.
export async function loadSession(): Promise<string | null> {
  const reply = storedTokenSchema.safeParse(await invoke("session_load"));
  if (!reply.success) throw new ApiError(0, "session_invalid");
  return reply.data;
}

export async function saveSession(token: string): Promise<void> {
  await invoke("session_save", { token });
}

// Closes the assistant. Until the assistant's session command exists the
// shell answers "not_available": then no assistant session can be open,
// which is the same outcome as closing it.
async function closeAssistant(): Promise<void> {
  try {
    await invoke("assistant_close");
  } catch (error) {
    if (error !== "not_available") throw error;
  }
}

// Ends the session on this computer: the assistant closed, its stored
// records on the page removed, the stored token cleared.
export async function signOutLocally(): Promise<void> {
  await closeAssistant();
  clearAssistantStorage(localStorage);
  await invoke("session_clear");
}

export async function deviceName(): Promise<string> {
  const reply = await invoke("device_name");
  if (typeof reply !== "string") throw new ApiError(0, "invalid_response");
  return reply;
}
