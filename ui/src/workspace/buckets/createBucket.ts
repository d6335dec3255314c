// The one way an upload request ("bucket") is created (the bucket form and
// the assistant's tool both use it). There is no retry: a second attempt
// would make a second request.
// Touches: network (through the client).
import type { ApiClient } from "../../api/client";
import { validateBody } from "../../api/core";
import { ApiError } from "../../api/errors";
import { createUploadRequestSchema, type CreateUploadRequestInput } from "../../api/requestSchemas";
import type { CreatedUploadRequest, Folder } from "../../api/responseSchemas";
import { CreatedListeners, isPublicLink, throwIfAborted } from "../sharing/links";

export type BucketClient = Pick<ApiClient, "createUploadRequest" | "revokeUploadRequest">;

export interface BucketCreated {
  result: CreatedUploadRequest;
}

const listeners = new CreatedListeners<BucketCreated>("Nie udało się wyświetlić utworzonego Wiaderka.");

export function onBucketCreated(userId: string, listener: (created: BucketCreated) => void): () => void {
  return listeners.add(userId, listener);
}

export async function createBucket(
  client: BucketClient,
  userId: string,
  request: CreateUploadRequestInput,
  signal?: AbortSignal,
): Promise<CreatedUploadRequest> {
  throwIfAborted(signal);
  const notify = listeners.snapshot(userId);
  const checked = validateBody(createUploadRequestSchema, request);
  throwIfAborted(signal);
  const result = await client.createUploadRequest(checked);
  if (!isPublicLink(result.url, "/u/", result.id)) {
    await client.revokeUploadRequest(result.publicRef).catch(() => undefined);
    throw new ApiError(0, "invalid_response");
  }
  notify({ result });
  return result;
}

// Only a plain folder whose own and effective levels are both "standard"
// takes uploads from others.
export function acceptsUploadRequests(folder: Pick<Folder, "encrypted" | "privacyLevel" | "effectivePrivacyLevel">) {
  return !folder.encrypted && folder.privacyLevel === "standard" && folder.effectivePrivacyLevel === "standard";
}

// A size limit typed in (decimal) megabytes as bytes: "2.5" is 2,500,000.
export function megabytesToBytes(text: string): number {
  return Math.round(Number(text) * 1_000_000);
}
