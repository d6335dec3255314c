// The one way a share link is made (the share form and the assistant's
// share tool both use it). For an encrypted file the file key goes into the
// link's fragment, which browsers never send to the service.
// Touches: bridge (through ./native), network (through the client).
import { ApiError } from "../../api/errors";
import type { ApiClient } from "../../api/client";
import type { CreateShareInput } from "../../api/requestSchemas";
import { createShareSchema } from "../../api/requestSchemas";
import type { Share } from "../../api/responseSchemas";
import { validateBody } from "../../api/core";
import { CreatedListeners, isPublicLink, throwIfAborted } from "./links";
import { shareFileKey } from "./native";

export type ShareClient = Pick<ApiClient, "download" | "createShare" | "revokeShare">;

export interface ShareCreated {
  result: Share;
  fileId: string;
  fileName?: string;
}

const listeners = new CreatedListeners<ShareCreated>("Nie udało się wyświetlić utworzonego linku.");

export function onShareCreated(userId: string, listener: (created: ShareCreated) => void): () => void {
  return listeners.add(userId, listener);
}

// 42 base64url characters, then one whose low bits are zero: the text of
// exactly 32 bytes.
const fileKeyText = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;

async function revokeQuietly(client: ShareClient, publicRef: string): Promise<void> {
  await client.revokeShare(publicRef).catch(() => undefined);
}

async function attempt(
  client: ShareClient,
  userId: string,
  request: CreateShareInput,
  signal: AbortSignal | undefined,
): Promise<Share> {
  const target = await client.download(request.fileId);
  throwIfAborted(signal);
  let key: string | null = null;
  if (target.encrypted) {
    key = await shareFileKey(userId, target.contentId, target.wrappedKey);
    if (!fileKeyText.test(key)) throw new ApiError(0, "crypto_failed");
    throwIfAborted(signal);
  }
  const result = await client.createShare({ ...request, expectedContentId: target.contentId });
  if (result.encrypted !== target.encrypted) {
    await revokeQuietly(client, result.publicRef);
    throw new ApiError(409, "invalid_response");
  }
  if (!isPublicLink(result.url, "/s/", result.id)) {
    await revokeQuietly(client, result.publicRef);
    throw new ApiError(0, "invalid_response");
  }
  return { ...result, url: key === null ? result.url : `${result.url}#key=${key}` };
}

export async function createShareLink(
  client: ShareClient,
  userId: string,
  request: CreateShareInput,
  fileName?: string,
  signal?: AbortSignal,
): Promise<Share> {
  throwIfAborted(signal);
  const notify = listeners.snapshot(userId);
  const checked = validateBody(createShareSchema, request);
  throwIfAborted(signal);
  let result: Share;
  try {
    result = await attempt(client, userId, checked, signal);
  } catch (error) {
    // The file's content changed between reading its key and creating the
    // link: once more, with the new content.
    if (!(error instanceof ApiError && error.status === 409 && error.code === "share_content_changed")) throw error;
    throwIfAborted(signal);
    result = await attempt(client, userId, checked, signal);
  }
  throwIfAborted(signal);
  notify({ result, fileId: checked.fileId, ...(fileName === undefined ? {} : { fileName }) });
  return result;
}
