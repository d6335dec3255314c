// The assistant's native commands as the rest of the page uses them.
// Touches: bridge (invoke).
import { ApiError } from "../api/errors";
import type { PrivacyLevel } from "../api/fields";
import { invoke } from "../shell";

// Records cloud files as protected local sources at the given level, so that
// their local copies are protected before a stricter level reaches the service.
export async function protectContent(userId: string, fileIds: string[], privacyLevel: PrivacyLevel): Promise<void> {
  try {
    await invoke("assistant_content_protect", { userId, fileIds, privacyLevel });
  } catch (error) {
    // A bare native code becomes an ApiError with status 0, as every page-side failure.
    throw typeof error === "string" ? new ApiError(0, error) : error;
  }
}

// Whether whole-computer access is on.
export function assistantScope(): Promise<unknown> {
  return invoke("assistant_scope");
}

// The roots the user consented to for reading document text.
export function assistantContentConsent(): Promise<unknown> {
  return invoke("assistant_content_consent");
}

// The free space of the home volume, in bytes.
export function assistantDiskSpace(): Promise<unknown> {
  return invoke("assistant_disk_space");
}
