// The transfer scheduler's error values and how it reads storage codes.
// Touches: pure logic.
import { ApiError } from "../api/errors";

// The scheduler gave up an upload that was already reserved on the service;
// `reason` is the failure that made it give up, and what is shown.
export class UploadAborted extends Error {
  override readonly name = "UploadAborted";
  readonly reason: unknown;

  constructor(reason: unknown) {
    super("upload_aborted");
    this.reason = reason;
  }
}

// A cloud file was written for the assistant but could not be verified as a
// stored copy: the assistant keeps the local file.
export class AssistantCopyRequired extends Error {
  override readonly name = "AssistantCopyRequired";
  readonly file: { id: string; name: string };
  override readonly cause: unknown;

  constructor(file: { id: string; name: string }, cause: unknown) {
    super("assistant_copy_required");
    this.file = file;
    this.cause = cause;
  }
}

// An aggregate of failures carries the code of its first member that has one.
export type TransferAggregate = AggregateError & { code: string };

function codeOf(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const code = (error as { code?: unknown }).code;
    if (typeof code === "string") return code;
  }
  return undefined;
}

// The form every stored transfer failure takes: a bare code becomes an
// ApiError with status 0; an aggregate is normalized member by member.
export function normalizeTransferError(error: unknown): unknown {
  if (typeof error === "string") return new ApiError(0, error);
  if (error instanceof AggregateError && Array.isArray(error.errors)) {
    const members = error.errors.map(normalizeTransferError);
    const aggregate = new AggregateError(members, error.message) as TransferAggregate;
    aggregate.code = members.map(codeOf).find((code) => code !== undefined) ?? "unknown";
    return aggregate;
  }
  return error;
}

// The storage refused the presigned URL: it is presigned again.
export function isExpiredUrlError(error: unknown): boolean {
  const code = codeOf(error);
  return code !== undefined && (code.startsWith("http_403") || code.includes("expired"));
}

// The storage refused a conditional write because the object exists.
export function isPreconditionFailed(error: unknown): boolean {
  return typeof error === "string" && error.startsWith("http_412");
}

const allowedStorageHeaders = new Set(["content-length", "if-none-match", "content-type", "content-md5"]);

// A presigned URL may demand only these headers; any other is a storage
// failure before anything is sent.
export function checkPresignedHeaders<H extends Record<string, string>>(headers: H = {} as H): H {
  for (const key of Object.keys(headers)) {
    const lower = key.toLowerCase();
    if (!allowedStorageHeaders.has(lower) && !lower.startsWith("x-amz-")) throw new ApiError(0, "storage_error");
  }
  return headers;
}
