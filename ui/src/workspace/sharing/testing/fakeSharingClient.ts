// A stand-in of the API client's share, upload-request and listing calls,
// keeping its links in memory, for the sharing tests. Every method is a
// spy; tests replace one with mockImplementationOnce to script a fault.
// Touches: nothing outside itself.
import { vi } from "vitest";
import { ApiError } from "../../../api/errors";
import type { CreateShareInput, CreateUploadRequestInput } from "../../../api/requestSchemas";
import type {
  CreatedUploadRequest,
  DownloadTarget,
  Items,
  Share,
  Shares,
  UploadRequest,
  UploadRequestFiles,
} from "../../../api/responseSchemas";
import { shareHost } from "../../../api/config";

export const contentId = "11111111-2222-4333-8444-555555555555";
export const wrappedKey = `v1.${"A".repeat(96)}`;
export const fileKey = `${"k".repeat(42)}A`;

let counter = 0;
export function uuid(): string {
  counter += 1;
  return `00000000-0000-4000-8000-${counter.toString(16).padStart(12, "0")}`;
}

function linkId(length: 22): string {
  counter += 1;
  return `${"x".repeat(length - 1 - String(counter).length)}${counter}A`;
}

export type ShareEntry = Shares["shares"][number];

export function shareEntry(overrides: Partial<ShareEntry> = {}): ShareEntry {
  return {
    publicRef: uuid(),
    fileId: uuid(),
    fileName: "report.pdf",
    mode: "link",
    expiresAt: Date.now() + 86_400_000,
    maxDownloads: null,
    downloadCount: 0,
    passwordProtected: false,
    revokedAt: null,
    createdAt: Date.now() - 1000,
    lastDownloadAt: null,
    lockedUntil: null,
    state: "active",
    ...overrides,
  };
}

export function uploadRequest(overrides: Partial<UploadRequest> = {}): UploadRequest {
  return {
    publicRef: uuid(),
    folderId: null,
    title: "Photos",
    maxFiles: null,
    maxBytes: null,
    reservedFiles: 0,
    reservedBytes: 0,
    completedFiles: 0,
    completedBytes: 0,
    expiresAt: Date.now() + 86_400_000,
    revokedAt: null,
    createdAt: Date.now() - 1000,
    lastUploadAt: null,
    state: "active",
    ...overrides,
  };
}

export function fakeSharingClient(options: { encrypted?: boolean } = {}) {
  const shares: ShareEntry[] = [];
  const requests: UploadRequest[] = [];
  const client = {
    shares,
    requests,
    download: vi.fn(async (_fileId: string): Promise<DownloadTarget> =>
      options.encrypted
        ? { url: "https://storage.example/o", expiresAt: Date.now() + 60_000, encrypted: true, contentId, wrappedKey }
        : { url: "https://storage.example/o", expiresAt: Date.now() + 60_000, encrypted: false, contentId },
    ),
    createShare: vi.fn(async (input: CreateShareInput): Promise<Share> => {
      const id = linkId(22);
      const entry = shareEntry({
        fileId: input.fileId,
        mode: input.mode,
        maxDownloads: input.maxDownloads ?? null,
        passwordProtected: input.password !== undefined,
      });
      shares.push(entry);
      return {
        id,
        publicRef: entry.publicRef,
        url: `https://${shareHost}/s/${id}`,
        mode: input.mode,
        expiresAt: entry.expiresAt,
        maxDownloads: entry.maxDownloads,
        passwordProtected: entry.passwordProtected,
        encrypted: options.encrypted ?? false,
      };
    }),
    revokeShare: vi.fn(async (publicRef: string): Promise<void> => {
      const entry = shares.find((share) => share.publicRef === publicRef);
      if (!entry) throw new ApiError(404, "not_found");
      entry.state = "revoked";
      entry.revokedAt = Date.now();
    }),
    listShares: vi.fn(async (fileId?: string | null, _cursor?: string | null): Promise<Shares> => ({
      shares: shares.filter((share) => !fileId || share.fileId === fileId),
      nextCursor: null,
    })),
    createUploadRequest: vi.fn(async (input: CreateUploadRequestInput): Promise<CreatedUploadRequest> => {
      const id = linkId(22).slice(0, 22);
      const request = uploadRequest({
        folderId: input.folderId,
        title: input.title,
        maxFiles: input.maxFiles ?? null,
        maxBytes: input.maxBytes ?? null,
      });
      requests.push(request);
      return { ...request, id, url: `https://${shareHost}/u/${id}` };
    }),
    revokeUploadRequest: vi.fn(async (publicRef: string): Promise<void> => {
      const request = requests.find((entry) => entry.publicRef === publicRef);
      if (!request) throw new ApiError(404, "not_found");
      request.state = "revoked";
      request.revokedAt = Date.now();
    }),
    listUploadRequests: vi.fn(async () => ({ requests: [...requests] })),
    listUploadRequestFiles: vi.fn(
      async (_publicRef: string, _cursor?: string | null): Promise<UploadRequestFiles> => ({ files: [], nextCursor: null }),
    ),
    items: vi.fn(async (_folderId?: string | null): Promise<Items> => {
      throw new ApiError(404, "not_found");
    }),
  };
  return client;
}
