// The desktop side of a passkey confirmation: the browser page opened and
// closed by the shell, and the completion codes it hands back through the
// application's deep link.
// Touches: bridge (invoke, listen).
import { invoke, listen } from "../../shell";

export const passkeyCompleteEvent = "desktop://passkey-complete";

export function listenPasskeyCompletion(handler: (payload: unknown) => void): Promise<() => void> {
  return listen(passkeyCompleteEvent, handler);
}

export async function openConfirmation(url: string, expiresAt: number): Promise<void> {
  await invoke("desktop_open_confirmation", { url, expiresAt });
}

export async function finishConfirmation(requestId: string): Promise<void> {
  await invoke("desktop_finish_confirmation", { requestId });
}
