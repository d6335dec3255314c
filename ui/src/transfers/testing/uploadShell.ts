// The native side and the service as the upload tests script them: a
// journal that applies batches as the native one does (an active record
// drops the queued record it names) and checks after every change that it
// holds one of the states an upload may leave behind, source files with
// identities, encryption into temporaries, and a service whose answers each
// test replaces.
// Touches: the shell fake.
import { vi } from "vitest";
import { ApiError } from "../../api/errors";
import { fileReply } from "../../api/testing/replies";
import type { FileItem, Version } from "../../api/responseSchemas";
import type { SourceIdentity, UploadRecord } from "../uploads";
import { answerEngineCommands, type EngineShell } from "./engineShell";

export const userId = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const wrappedKey = `v1.${"A".repeat(96)}`;
export const sha = (seed: string) => seed.repeat(64).slice(0, 64);
export const MiB = 1_048_576;

// The ciphertext size of len bytes: a header and a tag per 64 KiB chunk.
export const encryptedSize = (len: number) => len + 24 + 16 * Math.max(1, Math.ceil(len / 65_536));

export interface UploadShell extends EngineShell {
  journal: Map<string, UploadRecord>;
  // Every state of the journal that broke a rule, described.
  violations: string[];
  sizes: Map<string, number>;
  temps: Set<string>;
  discardedTemps: string[];
  discardedSources: string[];
  // What each send found in the journal.
  sends: { command: string; path: string; args: any }[];
  // A native step that runs until it is cancelled (then "transfer_cancelled").
  hang(transferId: string): Promise<never>;
  // The fingerprint of a staged version, by its download URL.
  stagedSha: (url: string) => string;
  // From now on no record may disappear (the engine is stopping: quitting
  // or signing out keeps every record for the next start).
  keepRecords(): void;
}

export function identityOf(path: string, size: number): SourceIdentity {
  return { size, device: "1", inode: String(path.length), modified: "1:0", changed: "1:0" };
}

// The rules every journal state keeps, whatever moment of an upload it is.
function checkRecord(id: string, record: UploadRecord): string | null {
  const { upload } = record;
  if (record.queued) {
    if (upload.contentId !== undefined || record.parts.length > 0 || record.wrappedKey !== undefined) {
      return `${id}: a queued record carries upload progress`;
    }
    return id === upload.fileId ? null : `${id}: queued record filed under another id`;
  }
  if (upload.contentId === undefined || id !== upload.contentId) return `${id}: active record without its content id`;
  if (upload.encrypted && record.parts.length > 0 && record.wrappedKey === undefined) {
    return `${id}: parts stored before the ciphertext was recorded`;
  }
  if (upload.encrypted && record.wrappedKey !== undefined && record.sourcePath === record.path) {
    return `${id}: an encrypted record names the plain file as what is sent`;
  }
  if (!upload.encrypted && record.sourcePath !== record.path) return `${id}: a plain record sends another file`;
  const numbers = record.parts.map((part) => part.partNumber);
  if (new Set(numbers).size !== numbers.length) return `${id}: a part stored twice`;
  return null;
}

export function uploadShell(): UploadShell {
  const base = answerEngineCommands();
  const shell: UploadShell = {
    ...base,
    journal: new Map(),
    violations: [],
    sizes: new Map(),
    temps: new Set(),
    discardedTemps: [],
    discardedSources: [],
    sends: [],
    stagedSha: () => sha("d"),
    keepRecords: () => {
      kept = true;
    },
    hang: (transferId) =>
      new Promise<never>((_resolve, reject) => {
        hung.set(transferId, () => reject("transfer_cancelled"));
      }),
  };
  const hung = new Map<string, () => void>();
  let kept = false;
  const removed = (id: string) => {
    if (kept) shell.violations.push(`${id}: a record removed while the engine stopped`);
  };
  base.bridge.handle("cancel_transfer", ({ transferId }: { transferId: string }) => {
    base.cancelled.push(transferId);
    hung.get(transferId)?.();
    hung.delete(transferId);
  });
  const { bridge, journal, violations } = shell;
  const check = () => {
    for (const [id, record] of journal) {
      const problem = checkRecord(id, record);
      if (problem !== null) violations.push(problem);
    }
  };
  const sizeOf = (path: string) => {
    const size = shell.sizes.get(path);
    if (size === undefined) throw "file_io";
    return size;
  };
  bridge.handle("upload_journal_enqueue", ({ input, versionIntent, ownedVersionSource }: any) => {
    const identity = identityOf(input.path, sizeOf(input.path));
    const record: UploadRecord = {
      queued: true,
      upload: { fileId: crypto.randomUUID(), method: "single", encrypted: input.encrypted },
      path: input.path,
      name: input.name,
      identity,
      archive: input.archive,
      parts: [],
      sourcePath: input.path,
      sourceIdentity: identity,
    };
    if (input.folderId !== undefined) record.folderId = input.folderId;
    if (versionIntent) record.versionIntent = versionIntent;
    if (ownedVersionSource) record.ownedVersionSource = true;
    journal.set(record.upload.fileId, record);
    check();
    return record;
  });
  bridge.handle("upload_journal_write_batch", ({ changes }: { changes: [string, UploadRecord | null][] }) => {
    for (const [id, record] of changes) {
      if (record === null) {
        if (journal.has(id)) removed(id);
        journal.delete(id);
        continue;
      }
      if (record.queuedId !== undefined) journal.delete(record.queuedId);
      journal.set(id, record);
    }
    check();
    return null;
  });
  bridge.handle("prepare_upload_source", ({ path }: { path: string }) => identityOf(path, sizeOf(path)));
  bridge.handle("verify_upload_source", ({ path, identity }: { path: string; identity: SourceIdentity }) => {
    if (shell.sizes.get(path) !== identity.size) throw "upload_source_changed";
  });
  bridge.handle("fingerprint_upload_source", ({ source }: any) => sha(source.path.length % 2 ? "a" : "b"));
  bridge.handle("encrypted_size", ({ len }: { len: number }) => encryptedSize(len));
  bridge.handle("encrypt_for_upload", ({ source }: any) => {
    const tempPath = `/cache/uploads/${crypto.randomUUID()}.velun-enc`;
    const size = encryptedSize(sizeOf(source.path));
    shell.sizes.set(tempPath, size);
    shell.temps.add(tempPath);
    // A staged version is removed once it has been encrypted.
    if (source.path.endsWith(".velun-version")) shell.sizes.delete(source.path);
    return { tempPath, size, wrappedKey };
  });
  bridge.handle("discard_temp", ({ path }: { path: string }) => {
    shell.discardedTemps.push(path);
    shell.temps.delete(path);
  });
  bridge.handle("discard_version_source", ({ path }: { path: string }) => {
    shell.discardedSources.push(path);
    shell.sizes.delete(path);
  });
  // Staging an old version writes it to a file of its own, with the fingerprint of its content.
  bridge.handle("prepare_version_source", ({ expectedSize, url }: { expectedSize: number; url: string }) => {
    const path = `/cache/versions/${crypto.randomUUID()}.velun-version`;
    shell.sizes.set(path, expectedSize);
    return { path, identity: identityOf(path, expectedSize), sha256: shell.stagedSha(url) };
  });
  const recordSend = (command: string, path: string, args: any) => {
    shell.sends.push({ command, path, args });
    // The file sent and its key are durable before its first byte leaves.
    const named = [...journal.values()].some(
      (record) => !record.queued && record.sourcePath === path && (!record.upload.encrypted || record.wrappedKey),
    );
    if (!named) violations.push(`${command}: ${path} sent before the journal named it`);
  };
  bridge.handle("upload_single", (args: any) => recordSend("upload_single", args.path, args));
  bridge.handle("upload_part", (args: any) => {
    recordSend("upload_part", args.source.path, args);
    return `etag-${args.offset}`;
  });
  return shell;
}

export function cloudFile(id: string, name: string, extra: Partial<FileItem> = {}): FileItem {
  return { ...(fileReply as FileItem), currentVersionId: `${id}-v1`, id, name, size: 100, mime: null, ...extra };
}

export function version(id: string, fileId: string, extra: Partial<Version> = {}): Version {
  return {
    id,
    fileId,
    number: 1,
    current: true,
    status: "ready",
    size: 100,
    privacyLevel: "standard",
    processingAllowed: true,
    sha256: sha("c"),
    createdAt: 1,
    deviceName: null,
    note: null,
    lockedUntil: null,
    deletedAt: null,
    purgeAt: null,
    ...extra,
  };
}

// A service that reserves, presigns and completes whatever it is asked.
export function uploadService() {
  let next = 0;
  const fresh = () => `00000000-0000-4000-8000-${String((next += 1)).padStart(12, "0")}`;
  const folderListing = { folder: null, breadcrumbs: [], folders: [], files: [] as FileItem[] };
  const reservations = new Map<string, { name: string; size: number; encrypted: boolean }>();
  const api = {
    probe: vi.fn(async (_signal?: AbortSignal | null) => {}),
    download: vi.fn(async (): Promise<any> => {
      throw new ApiError(404, "not_found");
    }),
    downloadVersion: vi.fn(async (fileId: string, versionId: string): Promise<any> => ({
      url: `https://storage.test/${fileId}/${versionId}`,
      expiresAt: Date.now() + 3_600_000,
      encrypted: false,
      contentId: versionId,
      fileName: "a.txt",
      size: 100,
      number: 1,
    })),
    items: vi.fn(async (_folderId?: string | null): Promise<any> => folderListing),
    fileState: vi.fn(async (fileId: string): Promise<any> => ({
      file: cloudFile(fileId, "a.txt"),
      folderId: null,
      deleted: false,
    })),
    folderState: vi.fn(async (): Promise<any> => {
      throw new ApiError(404, "not_found");
    }),
    lookupHashes: vi.fn(async (_hashes: string[]): Promise<any> => ({ matches: [] })),
    listVersions: vi.fn(async (fileId: string): Promise<any> => ({
      versions: [version(`${fileId}-v1`, fileId)],
      currentVersionId: `${fileId}-v1`,
      nextCursor: null,
    })),
    reserveVersion: vi.fn(async (fileId: string, input: any): Promise<any> => {
      const contentId = fresh();
      return {
        status: "pending",
        upload: { fileId, contentId, method: "single", encrypted: input.encrypted },
        version: version(contentId, fileId, { status: "pending", size: input.size, current: false }),
      };
    }),
    reserveRestoreVersion: vi.fn(async (fileId: string, _versionId: string, input: any): Promise<any> => {
      const contentId = fresh();
      return {
        status: "pending",
        upload: { fileId, contentId, method: "single", encrypted: input.encrypted },
        version: version(contentId, fileId, { status: "pending", size: input.size, current: false }),
      };
    }),
    reserveUpload: vi.fn(async (input: any): Promise<any> => {
      const fileId = fresh();
      const contentId = fresh();
      reservations.set(fileId, { name: input.name, size: input.size, encrypted: input.encrypted });
      return { fileId, contentId, method: "single", encrypted: input.encrypted };
    }),
    presignUpload: vi.fn(async (fileId: string, contentId: string): Promise<any> => ({
      fileId,
      contentId,
      method: "single",
      encrypted: reservations.get(fileId)?.encrypted ?? false,
      url: `https://storage.test/${fileId}?try=${fresh()}`,
      expiresAt: Date.now() + 3_600_000,
    })),
    uploadState: vi.fn(async (_fileId: string, _contentId?: string | null): Promise<any> => ({ status: "pending" })),
    renewUpload: vi.fn(async (): Promise<void> => {}),
    uploadParts: vi.fn(async (fileId: string, partNumbers: number[]): Promise<any> => ({
      parts: partNumbers.map((partNumber) => ({ partNumber, url: `https://storage.test/${fileId}/${partNumber}` })),
      expiresAt: Date.now() + 3_600_000,
    })),
    completeUpload: vi.fn(async (fileId: string, _parts?: any, _key?: string | null, _contentId?: string): Promise<any> => {
      const reserved = reservations.get(fileId);
      return cloudFile(fileId, reserved?.name ?? "a.txt", {
        size: reserved?.size ?? 100,
        encrypted: reserved?.encrypted ?? false,
        privacyLevel: reserved?.encrypted ? "private" : "standard",
      });
    }),
    abortUpload: vi.fn(async (): Promise<void> => {}),
  };
  return { api, folderListing, reservations, fresh };
}
