// One upload from a local file to a stored cloud file: journalled, reserved
// under a free name, encrypted for private folders, sent whole or in parts,
// completed, and on failure either rolled back on the service or left in the
// journal so that a retry or the next start goes on. The journal record that
// names the source and its key is durable before the first byte is sent,
// since a later try takes "the object already exists" as success.
// Touches: pure logic and timers; the bridge only through ./native.
import { ApiError, MessageError } from "../api/errors";
import { itemNameSchema } from "../api/fields";
import type {
  FileItem,
  FileState,
  FolderState,
  HashMatches,
  Items,
  PresignedParts,
  ReservedUpload,
  UploadState,
  UploadTarget,
  Version,
  VersionDownload,
  VersionReservation,
  Versions,
} from "../api/responseSchemas";
import type { CompletedPart, CreateUploadInput, ReserveRestoreInput, ReserveVersionInput } from "../api/requestSchemas";
import { catalogue } from "../i18n/catalogue";
import { errorMessage } from "../i18n/errorMessages";
import { TransferEngine, type DownloadApi } from "./downloads";
import { throwFirstFailure, type BatchEntry, type JournalRecord, type TransferBatch, type TransferJob } from "./engine";
import { UploadAborted, checkPresignedHeaders, isExpiredUrlError, isPreconditionFailed } from "./errors";
import { ConcurrencyLimiter } from "./limiter";
import { copyName } from "./names";
import { parseRetryAfter, transferBackoff, transferSleep } from "./retryTiming";
import { splitParts } from "./sizes";

// What the uploads ask of the API client.
export interface UploadApi extends DownloadApi {
  items(folderId?: string | null): Promise<Items>;
  fileState(fileId: string): Promise<FileState>;
  folderState(folderId: string): Promise<FolderState>;
  lookupHashes(hashes: string[]): Promise<HashMatches>;
  listVersions(fileId: string, cursor?: string | null, includeDeleted?: boolean): Promise<Versions>;
  reserveVersion(fileId: string, input: ReserveVersionInput): Promise<VersionReservation>;
  reserveRestoreVersion(fileId: string, versionId: string, input: ReserveRestoreInput): Promise<VersionReservation>;
  reserveUpload(input: CreateUploadInput): Promise<ReservedUpload>;
  presignUpload(fileId: string, contentId?: string | null): Promise<UploadTarget>;
  uploadState(fileId: string, contentId?: string | null): Promise<UploadState>;
  renewUpload(fileId: string, contentId?: string | null): Promise<void>;
  uploadParts(fileId: string, partNumbers: number[], contentId?: string | null): Promise<PresignedParts>;
  completeUpload(
    fileId: string,
    parts?: CompletedPart[] | null,
    wrappedKey?: string | null,
    contentId?: string | null,
  ): Promise<FileItem>;
  abortUpload(fileId: string, contentId?: string | null): Promise<void>;
}

// What the native side records to recognise a local file unchanged.
export interface SourceIdentity {
  size: number;
  device: string;
  inode: string;
  modified: string;
  changed: string;
  assistant?: boolean;
}

export interface VersionIntent {
  fileId: string;
  expectedCurrentVersionId: string;
  requestId: string;
  sourceVersionId?: string;
  processingAllowed: boolean;
}

export interface StoredPart {
  partNumber: number;
  etag: string;
}

// A queued or active record of the upload journal.
export interface UploadRecord extends JournalRecord {
  versionIntent?: VersionIntent;
  ownedVersionSource?: boolean;
  queued?: boolean;
  queuedId?: string;
  upload: {
    fileId: string;
    contentId?: string;
    method: string;
    encrypted: boolean;
    partSize?: number;
    partCount?: number;
  };
  path: string;
  name: string;
  identity: SourceIdentity;
  folderId?: string;
  archive: boolean;
  parts: StoredPart[];
  sourcePath: string;
  sourceIdentity: SourceIdentity;
  wrappedKey?: string;
}

export interface UploadFile {
  path: string;
  name: string;
  size: number;
}

// The proof of one stored copy made for the assistant.
export interface AssistantReceipt {
  path: string;
  fileId: string;
  contentId: string;
  folderId: string | null;
  localSize: number;
  storedSize: number;
  encrypted: boolean;
  sha256: string;
}

export interface StagedVersion {
  path: string;
  identity: SourceIdentity;
  sha256: string;
}

export type ConflictChoice = "new-version" | "keep-both" | "skip";

export interface ConflictRequest {
  file: FileItem;
  path: string;
  name: string;
  folder: Items["folder"];
  batchId: string | null;
  isFolderBatch: boolean;
  signal: AbortSignal;
}

type Resolver = (request: ConflictRequest, signal: AbortSignal) => Promise<ConflictChoice> | ConflictChoice;

export interface UploadOptions {
  folderId: string | null;
  archive: boolean;
  encrypted: boolean;
  batch?: TransferBatch | null;
  entry?: BatchEntry | null;
  record?: UploadRecord | null;
  assistant?: boolean;
  operationId?: string | null;
  activityId?: string | null;
  // Default to the record's.
  versionIntent?: VersionIntent | null;
  ownsSource?: boolean;
}

interface Reservation {
  fileId: string;
  contentId: string;
  method: "single" | "multipart";
  encrypted: boolean;
  partSize?: number;
  partCount?: number;
}

// Everything one run of an upload knows; a retry starts a new run.
export interface UploadRun {
  job: TransferJob;
  file: UploadFile;
  options: UploadOptions;
  intent: VersionIntent | null;
  ownsSource: boolean;
  // The queued record while it is in the journal.
  queued: UploadRecord | null;
  // The active record once written (or the one resumed).
  active: UploadRecord | null;
  resumed: boolean;
  reservation: Reservation | null;
  // The service upload was aborted: a retry reserves anew.
  reservationAborted: boolean;
  identity: SourceIdentity | null;
  fingerprint: string | null;
  sendSize: number;
  userId: string | null;
  // The ciphertext made by this run or resumed.
  tempPath: string | null;
  // A staged version source that encryption has already consumed.
  sourceConsumed: boolean;
  completing: boolean;
  lease: { timer: ReturnType<typeof setTimeout> | null; inFlight: Promise<void> | null; stopped: boolean };
  // A fresh queued record that keeps a staged version referenced after a failure.
  requeued: UploadRecord | null;
  // The active record stays in the journal after the run ended.
  activeKept: boolean;
  // The ciphertext and a staged source stay on disk for a resume.
  keepFiles: boolean;
}

export const uploadLimits = {
  leaseRenewMs: 300_000,
  urlMarginMs: 60_000,
  partWindow: 100,
  partsPerFile: 4,
  completeWindowMs: 120_000,
  names: 20,
} as const;

const cancelled = () => new ApiError(0, "transfer_cancelled");
const invalidResponse = () => new ApiError(200, "invalid_response");
export const versionConflict = () => new ApiError(409, "version_conflict");
const encryptionChanged = () => new ApiError(0, "folder_encryption_changed");

function codeOf(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (error instanceof ApiError) return error.code;
  return undefined;
}

// A failure another try would not mend: the service refused the request itself.
export function isFinalFailure(error: unknown): boolean {
  return (
    error instanceof ApiError &&
    error.status >= 400 &&
    error.status <= 499 &&
    error.status !== 408 &&
    error.status !== 409 &&
    error.status !== 429
  );
}

// A secondary failure shown after the main one: the catalogue's lead-in and the cause's text.
export function detailError(text: (failure: string) => string, cause: unknown): MessageError {
  return new MessageError(() => text(errorMessage(cause)));
}

export function joinFailures(main: unknown, secondary: MessageError): AggregateError {
  const members = main instanceof AggregateError ? [...(main.errors as unknown[]), secondary] : [main, secondary];
  return new AggregateError(members, codeOf(main) ?? "upload_failed");
}

function privateMatches(version: { privacyLevel: string }, encrypted: boolean): boolean {
  return (version.privacyLevel !== "standard") === encrypted;
}

// Signals the job ended without an error (skipped, unchanged, completed earlier).
class Ended {}

export class UploadEngine extends TransferEngine {
  declare readonly api: UploadApi;
  readonly uploadRuns = new Map<string, UploadRun>();

  // Queues one upload and hands its job back at once; `finished` settles
  // when it has ended.
  async upload(file: UploadFile, options: UploadOptions): Promise<TransferJob> {
    if (!itemNameSchema.safeParse(file.name).success) throw new ApiError(0, "upload_invalid_name");
    const record = options.record ?? null;
    const intent = options.versionIntent ?? record?.versionIntent ?? null;
    const ownsSource = options.ownsSource ?? record?.ownedVersionSource ?? false;
    let queued: UploadRecord | null = null;
    let active: UploadRecord | null = null;
    if (this.disposed) throw new ApiError(0, "transfers_stopped");
    if (record?.queued) {
      queued = record;
      if (options.versionIntent && record.versionIntent !== options.versionIntent) {
        queued = { ...record, versionIntent: options.versionIntent, ownedVersionSource: ownsSource };
        await this.withWork(() => this.saveJournal(queued!));
      }
    } else if (record) {
      active = record;
    } else if (this.userId !== null) {
      queued = await this.enqueueRecord(file, options, intent, ownsSource);
    }

    const job = this.add(file.name, file.size, "upload");
    job.stage = "preparing";
    job.sourcePath = file.path;
    if (ownsSource) job.ownedSourcePath = file.path;
    if (options.folderId !== null) job.destinationFolderId = options.folderId;
    if (queued !== null) job.queuedRecord = queued;
    if (options.operationId) job.assistantOperationId = job.transfer.assistantOperationId = options.operationId;
    if (options.activityId) job.assistantActivityId = options.activityId;
    job.transfer.path = file.path;
    const { batch, entry } = options;
    if (batch && entry) {
      job.transfer.batchId = batch.id;
      entry.transferId = job.transfer.id;
    }
    const run: UploadRun = {
      job,
      file,
      options,
      intent,
      ownsSource,
      queued,
      active,
      resumed: active !== null,
      reservation: active ? reservationOf(active) : null,
      reservationAborted: false,
      identity: null,
      fingerprint: null,
      sendSize: file.size,
      userId: null,
      tempPath: active && active.sourcePath !== active.path ? active.sourcePath : null,
      sourceConsumed: active !== null && ownsSource && active.wrappedKey !== undefined,
      completing: false,
      lease: { timer: null, inFlight: null, stopped: false },
      requeued: null,
      activeKept: false,
      keepFiles: false,
    };
    this.uploadRuns.set(job.transfer.id, run);
    job.retry = () => this.retryUpload(run);
    void this.runQueued(job, () => this.runUpload(run));
    return job;
  }

  private enqueueRecord(
    file: UploadFile,
    options: UploadOptions,
    intent: VersionIntent | null,
    ownsSource: boolean,
  ): Promise<UploadRecord> {
    const input: Record<string, unknown> = {
      path: file.path,
      name: file.name,
      archive: options.archive,
      encrypted: options.encrypted,
    };
    if (options.folderId !== null) input.folderId = options.folderId;
    const args: Record<string, unknown> = { userId: this.userId, input };
    if (intent !== null) {
      args.versionIntent = intent;
      args.ownedVersionSource = ownsSource;
    }
    return this.withWork(() => this.bridge.invoke<UploadRecord>("upload_journal_enqueue", args));
  }

  // The run of one upload; it always finishes the job.
  private async runUpload(run: UploadRun): Promise<void> {
    let ended = false;
    try {
      await this.uploadSteps(run);
      ended = true;
    } catch (error) {
      if (error instanceof Ended) ended = true;
      else await this.failUpload(run, error);
    }
    if (ended) await this.endDone(run);
    await this.afterRun(run);
    this.publish();
  }

  private async uploadSteps(run: UploadRun): Promise<void> {
    const { job, file, options } = run;
    const signal = job.controller.signal;
    if (signal.aborted) throw cancelled();
    const nativeId = job.transfer.id;

    // Resuming: the service may have finished the upload already.
    if (run.resumed && run.active !== null) {
      const state = await this.retryOperation(job, () => this.recordState(run.active!));
      if (state.status === "ready") {
        job.uploadedFile = state.file;
        job.transfer.size = state.completedSize ?? state.file.size;
        run.sendSize = job.transfer.size;
        throw new Ended();
      }
      await this.retryOperation(job, () => this.api.renewUpload(run.reservation!.fileId, run.reservation!.contentId));
      if (!run.sourceConsumed) await this.verifySource(job, file.path, run.active.identity);
    }

    if (!run.resumed && options.folderId !== null) {
      const listing = await this.retryOperation(job, () => this.api.items(options.folderId));
      const folderEncrypted = listing.folder?.encrypted ?? false;
      if (folderEncrypted && !options.encrypted) throw encryptionChanged();
      if (run.intent === null && folderEncrypted !== options.encrypted) throw encryptionChanged();
    }

    // The source.
    if (run.sourceConsumed) {
      run.identity = run.active!.identity;
    } else {
      const args: Record<string, unknown> = { path: file.path };
      if (options.assistant) args.assistant = true;
      const fresh = await this.native<SourceIdentity>(job, nativeId, "prepare_upload_source", args);
      run.identity = run.active?.identity ?? fresh;
      if (run.resumed) await this.verifySource(job, file.path, run.identity);
    }
    job.transfer.size = run.identity.size;
    run.sendSize = run.identity.size;

    this.setStage(job, "hashing");
    if (!run.sourceConsumed) run.fingerprint = await this.fingerprint(run);

    this.setStage(job, "reserving");
    if (options.encrypted) {
      run.userId = await this.requireKey(signal);
      run.sendSize = await this.bridge.invoke<number>("encrypted_size", { len: run.identity.size });
      job.transfer.size = run.sendSize;
      this.publish();
    }

    if (run.reservation === null) {
      run.reservation = run.intent !== null ? await this.reserveVersionUpload(run) : await this.reserveNewFile(run);
    }
    const reservation = run.reservation;

    // The active record: from here the reserved upload is what a failure aborts.
    if (run.active === null) {
      const upload: UploadRecord["upload"] = {
        fileId: reservation.fileId,
        contentId: reservation.contentId,
        method: reservation.method,
        encrypted: reservation.encrypted,
      };
      if (reservation.method === "multipart") {
        upload.partSize = reservation.partSize!;
        upload.partCount = reservation.partCount!;
      }
      const active: UploadRecord = {
        upload,
        path: file.path,
        name: job.transfer.name,
        identity: run.identity,
        archive: options.archive,
        parts: [],
        sourcePath: file.path,
        sourceIdentity: run.identity,
      };
      if (run.queued !== null) active.queuedId = journalId(run.queued);
      if (run.intent !== null) active.versionIntent = run.intent;
      if (run.ownsSource) active.ownedVersionSource = true;
      if (options.folderId !== null) active.folderId = options.folderId;
      await this.saveJournal(active);
      run.active = active;
      // The journal dropped the queued record with it.
      run.queued = null;
      delete job.queuedRecord;
    } else {
      await this.saveJournal(run.active);
    }
    const active = run.active;

    this.startLease(run);
    if (reservation.encrypted !== options.encrypted) throw encryptionChanged();

    // Encryption: the record naming the ciphertext and its key is durable before any byte is sent.
    if (options.encrypted) {
      if (active.wrappedKey !== undefined) {
        await this.verifySource(job, active.sourcePath, active.sourceIdentity);
        run.tempPath = active.sourcePath !== active.path ? active.sourcePath : null;
      } else {
        await this.encrypt(run, active);
      }
    }
    this.setStage(job, "uploading");

    const verify = async () => {
      if (!run.sourceConsumed) await this.verifySource(job, file.path, run.identity);
      if (active.sourcePath !== file.path) await this.verifySource(job, active.sourcePath, active.sourceIdentity);
    };
    const body = { path: active.sourcePath, size: run.sendSize, identity: active.sourceIdentity };
    let parts: StoredPart[] = [];
    if (reservation.method === "multipart") parts = await this.multipart(job, body, reservation, verify, active);
    else await this.single(job, body, reservation);

    await verify();
    this.setStage(job, "completing");
    run.completing = true;
    const stored = await this.complete(
      job,
      reservation.fileId,
      verify,
      parts,
      active.wrappedKey ?? null,
      reservation.contentId,
      reservation.encrypted,
    );
    run.completing = false;
    job.uploadedFile = stored;
    if (options.assistant) await this.checkStoredCopy(run, stored, reservation.contentId);
  }

  private async fingerprint(run: UploadRun): Promise<string> {
    const { job, file, options } = run;
    if (options.assistant && run.intent === null) {
      return this.native<string>(job, job.transfer.id, "assistant_fingerprint", { path: file.path });
    }
    const args: Record<string, unknown> = { source: { path: file.path, identity: run.identity } };
    if (options.assistant) args.assistant = true;
    return this.native<string>(job, job.transfer.id, "fingerprint_upload_source", args);
  }

  private async encrypt(run: UploadRun, active: UploadRecord): Promise<void> {
    const { job, file } = run;
    const reply = await this.native<{ tempPath: string; size: number; wrappedKey: string }>(
      job,
      job.transfer.id,
      "encrypt_for_upload",
      { userId: run.userId, source: { path: file.path, identity: run.identity }, contentId: run.reservation!.contentId },
      false,
    );
    run.tempPath = reply.tempPath;
    job.sourcePath = reply.tempPath;
    if (run.ownsSource) {
      // The native side removed the staged version once it was encrypted.
      run.sourceConsumed = true;
      delete job.ownedSourcePath;
    }
    if (job.controller.signal.aborted) throw cancelled();
    if (reply.size !== run.sendSize) throw new ApiError(0, "size_mismatch");
    const identity = await this.native<SourceIdentity>(job, job.transfer.id, "prepare_upload_source", {
      path: reply.tempPath,
    });
    job.progress.clear();
    job.transfer.sent = 0;
    active.sourcePath = reply.tempPath;
    active.sourceIdentity = identity;
    active.wrappedKey = reply.wrappedKey;
    await this.saveJournal(active);
  }

  protected setStage(job: TransferJob, stage: TransferJob["stage"]): void {
    job.stage = stage;
    this.publish();
  }

  // Reservation of a new file under the first free name of up to 20.
  private async reserveNewFile(run: UploadRun): Promise<Reservation> {
    const { job, file, options } = run;
    let choice: ConflictChoice | null = null;
    for (let n = 1; n <= uploadLimits.names; n += 1) {
      const name = n === 1 ? file.name : copyName(file.name, n);
      const input: CreateUploadInput = {
        requestId: nameRequestId(run.queued, n),
        name,
        encrypted: options.encrypted,
        size: run.sendSize,
        area: options.archive ? "archive" : "standard",
      };
      if (options.folderId !== null) input.folderId = options.folderId;
      if (!options.encrypted && run.fingerprint !== null) input.sha256 = run.fingerprint;
      try {
        const reply = await this.retryOperation(job, () => this.api.reserveUpload(input));
        job.transfer.name = name;
        this.publish();
        return reservationFrom(reply);
      } catch (error) {
        if (!(error instanceof ApiError) || error.code !== "name_conflict" || n === uploadLimits.names) throw error;
      }
      if (options.assistant || choice === "keep-both") continue;
      const conflict = await this.askConflict(run);
      if (conflict === null) continue;
      choice = conflict.choice;
      if (choice === "skip") {
        await this.removeQueued(run);
        if (options.entry) options.entry.status = "skipped";
        // Ends "done" with nothing sent: the totals count it as skipped, not uploaded.
        job.transfer.skipped = true;
        throw new Ended();
      }
      if (choice === "new-version") return this.newVersionAfterConflict(run, conflict.file, conflict.folder);
    }
    throw new ApiError(0, "upload_prepare_failed");
  }

  private async askConflict(
    run: UploadRun,
  ): Promise<{ choice: ConflictChoice; file: FileItem; folder: Items["folder"] } | null> {
    const { job, file, options } = run;
    const listing = await this.retryOperation(job, () => this.api.items(options.folderId));
    const wanted = file.name.normalize("NFC");
    const existing = listing.files.find((item) => item.name.normalize("NFC") === wanted);
    if (existing === undefined) return null;
    const resolver = this.conflictResolver as unknown as Resolver | null;
    const batch = options.batch ?? null;
    const signal = job.controller.signal;
    const request: ConflictRequest = {
      file: existing,
      path: file.path,
      name: file.name,
      folder: listing.folder,
      batchId: batch?.id ?? null,
      isFolderBatch: batch?.containsFolder ?? false,
      signal,
    };
    const choice = resolver === null ? "new-version" : await resolver(request, signal);
    if (signal.aborted) throw cancelled();
    return { choice, file: existing, folder: listing.folder };
  }

  private async newVersionAfterConflict(run: UploadRun, existing: FileItem, folder: Items["folder"]): Promise<Reservation> {
    const { job, options } = run;
    if (existing.encrypted !== options.encrypted || (folder !== null && folder.encrypted !== options.encrypted)) {
      throw encryptionChanged();
    }
    run.intent = {
      fileId: existing.id,
      expectedCurrentVersionId: existing.currentVersionId,
      requestId: crypto.randomUUID(),
      processingAllowed: !options.encrypted && existing.privacyLevel === "standard",
    };
    job.transfer.name = existing.name;
    this.publish();
    if (run.queued !== null) {
      run.queued = { ...run.queued, versionIntent: run.intent };
      job.queuedRecord = run.queued;
      await this.saveJournal(run.queued);
    }
    return this.reserveVersionUpload(run);
  }

  // The reservation of a version; the job ends here when the service needs no upload.
  private async reserveVersionUpload(run: UploadRun): Promise<Reservation> {
    const { job, options } = run;
    const intent = run.intent;
    if (intent === null) throw new ApiError(0, "upload_prepare_failed");
    const restore = intent.sourceVersionId !== undefined;
    if (!restore && run.fingerprint !== null && (await this.identicalVersion(job, intent, run.fingerprint))) {
      const state = await this.retryOperation(job, () => this.api.fileState(intent.fileId));
      if (state.deleted || state.file.currentVersionId !== intent.expectedCurrentVersionId) throw versionConflict();
      await this.endWithoutUpload(run, state.file, state.file.currentVersionId, true);
    }
    const base = {
      requestId: intent.requestId,
      expectedCurrentVersionId: intent.expectedCurrentVersionId,
      size: run.sendSize,
      encrypted: options.encrypted,
    };
    const reply = await this.retryOperation(job, () => {
      if (restore) return this.api.reserveRestoreVersion(intent.fileId, intent.sourceVersionId!, base);
      const input: ReserveVersionInput = { ...base };
      if (!options.encrypted && intent.processingAllowed && run.fingerprint !== null) input.sha256 = run.fingerprint;
      return this.api.reserveVersion(intent.fileId, input);
    });
    if (reply.status === "unchanged") {
      await this.endWithoutUpload(run, reply.file, reply.file.currentVersionId, true);
    }
    if (reply.status === "ready") {
      const version = reply.version;
      if (
        version.fileId !== intent.fileId ||
        version.size !== run.sendSize ||
        !privateMatches(version, options.encrypted)
      ) {
        throw invalidResponse();
      }
      await this.endWithoutUpload(run, reply.file, version.id, false);
    }
    if (reply.status !== "pending") throw invalidResponse();
    if (reply.upload.fileId !== intent.fileId || reply.upload.contentId !== reply.version.id) throw invalidResponse();
    return reservationFrom(reply.upload);
  }

  private async endWithoutUpload(run: UploadRun, file: FileItem, contentId: string, unchanged: boolean): Promise<never> {
    const { job } = run;
    job.uploadedFile = file;
    if (run.options.assistant) await this.checkStoredCopy(run, file, contentId);
    if (unchanged) {
      job.unchanged = true;
      job.transfer.unchanged = true;
    }
    await this.removeQueued(run);
    throw new Ended();
  }

  private async removeQueued(run: UploadRun): Promise<void> {
    const queued = run.queued;
    if (queued === null) return;
    await this.saveJournal(queued, true);
    run.queued = null;
    if (run.job.queuedRecord === queued) delete run.job.queuedRecord;
  }

  // True when the local contents equal the intent's current version.
  async identicalVersion(job: TransferJob, intent: VersionIntent, fingerprint: string): Promise<boolean> {
    const version = await this.retryOperation(job, () =>
      this.findVersion(intent.fileId, intent.expectedCurrentVersionId),
    );
    if (version === null || version.status !== "ready" || version.deletedAt !== null) throw versionConflict();
    if (version.processingAllowed && version.privacyLevel === "standard" && version.sha256) {
      return version.sha256 === fingerprint;
    }
    const staged = await this.stageVersion(job, intent.fileId, version.id);
    try {
      return staged.sha256 === fingerprint;
    } finally {
      await this.bridge.invoke("discard_version_source", { path: staged.path });
    }
  }

  // Downloads an old version into a staged local file.
  async stageVersion(job: TransferJob, fileId: string, versionId: string): Promise<StagedVersion> {
    await this.listening;
    job.downloadFileId = fileId;
    job.downloadVersionId = versionId;
    job.downloadContentId = versionId;
    const reply: VersionDownload = await this.retryOperation(job, () => this.api.downloadVersion(fileId, versionId));
    if (reply.contentId !== versionId) throw versionConflict();
    const args: Record<string, unknown> = {
      url: reply.url,
      expectedSize: reply.size,
      protection: { userId: this.userId ?? "", fileId },
    };
    if (reply.encrypted) {
      const userId = await this.requireKey(job.controller.signal);
      args.encryption = { userId, contentId: versionId, wrappedKey: reply.wrappedKey };
    }
    const staged = await this.native<StagedVersion>(job, job.transfer.id, "prepare_version_source", args, false);
    if (job.controller.signal.aborted) {
      await this.bridge.invoke("discard_version_source", { path: staged.path });
      throw cancelled();
    }
    return staged;
  }

  // Single body.

  private async presignSingle(job: TransferJob, reservation: Reservation) {
    const reply = await this.retryOperation(job, () => this.api.presignUpload(reservation.fileId, reservation.contentId));
    return usableSingle(reply);
  }

  private async single(
    job: TransferJob,
    body: { path: string; size: number; identity: SourceIdentity },
    reservation: Reservation,
  ): Promise<void> {
    let target = await this.presignSingle(job, reservation);
    for (let attempt = 0; ; attempt += 1) {
      try {
        await this.retryOperation(job, async () => {
          target ??= await this.presignSingle(job, reservation);
          if (target === null) throw invalidResponse();
          return this.partsQueue.run(async () => {
            if (target === null || expiresSoon(target.expiresAt)) {
              target = await this.presignSingle(job, reservation);
              if (target === null) throw invalidResponse();
            }
            await this.native(job, job.transfer.id, "upload_single", {
              path: body.path,
              identity: body.identity,
              target: { url: target.url, headers: checkPresignedHeaders(target.headers ?? {}) },
              size: body.size,
            });
          });
        });
        return;
      } catch (error) {
        // The conditional write found the object stored by an earlier try.
        if (isPreconditionFailed(error)) return;
        if (job.controller.signal.aborted) throw error;
        if (attempt === 0 && (isExpiredUrlError(error) || error === "upload_failed")) {
          target = await this.presignSingle(job, reservation);
          continue;
        }
        throw error;
      }
    }
  }

  // Parts, 100 URLs at a time, at most 4 of the file at once.
  async multipart(
    job: TransferJob,
    body: { path: string; size: number; identity: SourceIdentity },
    reservation: Reservation,
    verify: () => Promise<void>,
    record: UploadRecord,
  ): Promise<StoredPart[]> {
    const { partSize, partCount } = reservation;
    // The service's part layout is checked before anything is built from it: a part
    // size of one byte would make a part object per byte of the file.
    if (!isPositiveInteger(partSize) || !isPositiveInteger(partCount) || Math.ceil(body.size / partSize) !== partCount) {
      throw invalidResponse();
    }
    const all = splitParts(body.size, partSize);
    if (all.length !== partCount) throw invalidResponse();
    const known = new Set(all.map((part) => part.partNumber));
    const done = new Map<number, string>();
    for (const stored of record.parts) {
      if (!known.has(stored.partNumber) || !stored.etag || done.has(stored.partNumber)) throw invalidResponse();
      done.set(stored.partNumber, stored.etag);
    }
    const id = job.transfer.id;
    for (const part of all) if (done.has(part.partNumber)) job.progress.set(`${id}-${part.partNumber}`, part.length);
    this.updateSent(job);

    const expired = new Set<number>();
    const perFile = new ConcurrencyLimiter(uploadLimits.partsPerFile);
    const inner = new AbortController();
    const onAbort = () => inner.abort(cancelled());
    job.controller.signal.addEventListener("abort", onAbort, { once: true });
    try {
      const missing = all.filter((part) => !done.has(part.partNumber));
      for (let start = 0; start < missing.length; start += uploadLimits.partWindow) {
        const window = missing.slice(start, start + uploadLimits.partWindow);
        const presigned = await this.retryOperation(job, () =>
          this.api.uploadParts(
            reservation.fileId,
            window.map((part) => part.partNumber),
            reservation.contentId,
          ),
        );
        const urls = new Map<number, { url: string; headers?: Record<string, string>; expiresAt: number } | null>();
        for (const entry of presigned.parts) urls.set(entry.partNumber, { ...entry, expiresAt: presigned.expiresAt });
        let first: { error: unknown } | null = null;
        const runs = window.map((part) =>
          perFile
            .run(() =>
              this.retryOperation(
                job,
                () => this.partsQueue.run(() => this.sendPart(job, part, urls, expired, body, reservation, verify, inner.signal)),
                // A part waiting to retry stops as soon as a sibling has failed the file.
                inner.signal,
              ),
            )
            .then(async (etag) => {
              done.set(part.partNumber, etag);
              job.progress.set(`${id}-${part.partNumber}`, part.length);
              this.updateSent(job);
              record.parts.push({ partNumber: part.partNumber, etag });
              await this.saveJournal(record);
            })
            .catch(async (error: unknown) => {
              if (first !== null) return;
              first = { error };
              inner.abort(cancelled());
              const running = [...job.nativeIds].map((transferId) =>
                this.bridge.invoke("cancel_transfer", { transferId }),
              );
              try {
                throwFirstFailure(await Promise.allSettled(running));
              } catch (cause) {
                first = { error: joinFailures(error, detailError(catalogue().errorDetails.cancelParts, cause)) };
              }
            }),
        );
        await Promise.all(runs);
        if (first !== null) throw (first as { error: unknown }).error;
      }
    } finally {
      job.controller.signal.removeEventListener("abort", onAbort);
    }
    return [...done].map(([partNumber, etag]) => ({ partNumber, etag })).sort((a, b) => a.partNumber - b.partNumber);
  }

  private async sendPart(
    job: TransferJob,
    part: { partNumber: number; offset: number; length: number },
    urls: Map<number, { url: string; headers?: Record<string, string>; expiresAt: number } | null>,
    expired: Set<number>,
    body: { path: string; identity: SourceIdentity },
    reservation: Reservation,
    verify: () => Promise<void>,
    signal: AbortSignal,
  ): Promise<string> {
    if (signal.aborted) throw cancelled();
    let target = urls.get(part.partNumber) ?? null;
    if (target === null || expiresSoon(target.expiresAt)) {
      const fresh = await this.api.uploadParts(reservation.fileId, [part.partNumber], reservation.contentId);
      const entry = fresh.parts.find((candidate) => candidate.partNumber === part.partNumber);
      if (entry === undefined) throw invalidResponse();
      target = { ...entry, expiresAt: fresh.expiresAt };
      urls.set(part.partNumber, target);
    }
    await verify();
    if (signal.aborted) throw cancelled();
    const transferId = `${job.transfer.id}-${part.partNumber}`;
    job.progress.set(transferId, 0);
    this.updateSent(job);
    try {
      return await this.native<string>(job, transferId, "upload_part", {
        source: { path: body.path, identity: body.identity },
        offset: part.offset,
        length: part.length,
        target: { url: target.url, headers: checkPresignedHeaders(target.headers ?? {}) },
      });
    } catch (error) {
      if (signal.aborted) throw cancelled();
      if (isExpiredUrlError(error) && !expired.has(part.partNumber)) {
        // The first expiry of a part: a fresh URL on the next try.
        expired.add(part.partNumber);
        urls.set(part.partNumber, null);
        throw "upload_stalled";
      }
      throw error;
    }
  }

  protected updateSent(job: TransferJob): void {
    let sum = 0;
    for (const bytes of job.progress.values()) sum += bytes;
    job.transfer.sent = Math.min(sum, job.transfer.size);
    this.publish();
  }

  // Completion, retried for 120 s; a wait online starts the window again.
  async complete(
    job: TransferJob,
    fileId: string,
    verify: () => Promise<void>,
    parts: StoredPart[],
    wrappedKey: string | null,
    contentId: string,
    encrypted: boolean,
  ): Promise<FileItem> {
    const signal = job.controller.signal;
    let deadline = Date.now() + uploadLimits.completeWindowMs;
    for (let index = 0; ; index += 1) {
      job.attempts += 1;
      if (signal.aborted) throw cancelled();
      await verify();
      let failure: unknown;
      try {
        return await this.api.completeUpload(
          fileId,
          parts.length > 0 ? parts : null,
          encrypted ? wrappedKey : null,
          contentId,
        );
      } catch (error) {
        failure = error;
      }
      if (signal.aborted) throw cancelled();
      let state: UploadState | null = null;
      try {
        state = await this.api.uploadState(fileId, contentId);
      } catch (stateFailure) {
        if (signal.aborted) throw cancelled();
        const code = codeOf(stateFailure);
        if (code === "network") {
          await this.online(job);
          deadline = Date.now() + uploadLimits.completeWindowMs;
          continue;
        }
        if (code === "version_conflict") {
          const version = await this.findVersion(fileId, contentId);
          if (version?.status === "ready" && version.size === job.transfer.size && privateMatches(version, encrypted)) {
            return (await this.api.fileState(fileId)).file;
          }
          throw stateFailure;
        }
        if (Date.now() >= deadline) {
          throw new AggregateError([failure, stateFailure], codeOf(failure) ?? "upload_failed", { cause: stateFailure });
        }
      }
      if (state?.status === "ready") return state.file;
      if (Date.now() >= deadline) {
        if (state?.status === "pending") {
          await this.abortUpload(fileId, contentId);
          throw new UploadAborted(failure);
        }
        throw failure;
      }
      await this.completionPause(failure, index, deadline, signal);
    }
  }

  private async completionPause(failure: unknown, index: number, deadline: number, signal: AbortSignal) {
    const backoff = transferBackoff(index);
    const retryAfter = failure instanceof ApiError && failure.retryAfter !== null ? parseRetryAfter(failure.retryAfter) : null;
    if (failure instanceof ApiError && failure.status === 429) {
      this.cooldownUntil = Math.max(this.cooldownUntil, Date.now() + (retryAfter ?? backoff));
    }
    const wait = Math.max(Math.min(backoff, deadline - Date.now()), retryAfter ?? 0);
    try {
      await transferSleep(Math.max(0, wait), signal);
    } catch {
      throw cancelled();
    }
  }

  // The service's abort of a reserved upload; already gone counts as aborted.
  async abortUpload(fileId: string, contentId: string): Promise<void> {
    try {
      await this.api.abortUpload(fileId, contentId);
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) return;
      throw error;
    }
  }

  // A version of a file, deleted ones included, or null.
  async findVersion(fileId: string, versionId: string): Promise<Version | null> {
    let cursor: string | null = null;
    for (;;) {
      const page: Versions = await this.api.listVersions(fileId, cursor, true);
      const found = page.versions.find((version) => version.id === versionId);
      if (found !== undefined) return found;
      if (page.nextCursor === null) return null;
      cursor = page.nextCursor;
    }
  }

  // The service's state of a journalled upload.
  async recordState(
    record: UploadRecord,
  ): Promise<{ status: "pending" } | { status: "ready"; file: FileItem; completedSize: number }> {
    const { fileId, contentId, encrypted } = record.upload;
    try {
      const state = await this.api.uploadState(fileId, contentId);
      return state.status === "ready" ? { status: "ready", file: state.file, completedSize: state.file.size } : state;
    } catch (error) {
      if (codeOf(error) !== "version_conflict" || contentId === undefined) throw error;
      const version = await this.findVersion(fileId, contentId);
      const expected =
        encrypted && record.wrappedKey === undefined
          ? await this.bridge.invoke<number>("encrypted_size", { len: record.identity.size })
          : record.sourceIdentity.size;
      if (version?.status !== "ready" || version.size !== expected || !privateMatches(version, encrypted)) throw error;
      const state = await this.api.fileState(fileId);
      return { status: "ready", file: state.file, completedSize: version.size };
    }
  }

  // Lease.

  private startLease(run: UploadRun): void {
    const { lease } = run;
    if (lease.stopped || lease.timer !== null) return;
    lease.timer = setTimeout(() => {
      lease.timer = null;
      const reservation = run.reservation;
      if (lease.stopped || reservation === null || run.job.controller.signal.aborted) return;
      lease.inFlight = this.api
        .renewUpload(reservation.fileId, reservation.contentId)
        .catch((cause: unknown) => {
          run.job.transfer.error = detailError(catalogue().errorDetails.uploadLease, cause);
          this.publish();
        })
        .finally(() => {
          lease.inFlight = null;
          this.startLease(run);
        });
    }, uploadLimits.leaseRenewMs);
  }

  private async stopLease(run: UploadRun): Promise<void> {
    const { lease } = run;
    lease.stopped = true;
    if (lease.timer !== null) clearTimeout(lease.timer);
    lease.timer = null;
    if (lease.inFlight !== null) await lease.inFlight;
  }

  // Endings.

  private async endDone(run: UploadRun): Promise<void> {
    const { job } = run;
    await this.stopLease(run);
    job.transfer.sent = job.transfer.size;
    delete job.transfer.error;
    let failure: unknown = undefined;
    if (run.active !== null) {
      try {
        await this.saveJournal(run.active, true);
      } catch (error) {
        failure = error;
      }
    }
    run.active = null;
    const entry = run.options.entry;
    const skipped = entry?.status === "skipped";
    this.finish(job, "done");
    if (failure !== undefined) job.transfer.error = failure;
    if (skipped && entry) entry.status = "skipped";
  }

  // The failure rules, in order; see the journal's states in the tests.
  private async failUpload(run: UploadRun, caught: unknown): Promise<void> {
    const { job } = run;
    let failure = caught;
    if (failure instanceof UploadAborted) {
      failure = failure.reason;
      run.reservation = null;
      run.reservationAborted = true;
    }
    await this.stopLease(run);
    const wasCancelled = job.controller.signal.aborted;
    let shown: unknown = wasCancelled ? cancelled() : failure;
    const final = !wasCancelled && isFinalFailure(failure);
    let cleanupFailed = false;
    const secondary: unknown[] = [];

    if (run.active === null && run.reservation === null && (job.userCancelled || final)) {
      try {
        await this.removeQueued(run);
      } catch (error) {
        secondary.push(error);
      }
    }
    if (run.reservationAborted && run.active !== null) {
      try {
        await this.saveJournal(run.active, true);
        run.active = null;
      } catch (error) {
        cleanupFailed = true;
        secondary.push(error);
      }
    }
    const keepForNextStart = this.disposed && !job.userCancelled && this.userId !== null;
    if (keepForNextStart) {
      run.activeKept = run.active !== null;
    } else if (run.reservation !== null && (!run.completing || codeOf(failure) === "upload_source_changed")) {
      try {
        await this.abortUpload(run.reservation.fileId, run.reservation.contentId);
        run.reservation = null;
        run.reservationAborted = true;
        const removals: Promise<void>[] = [];
        if (run.active !== null) removals.push(this.saveJournal(run.active, true));
        if (run.queued !== null) removals.push(this.removeQueued(run));
        await Promise.all(removals);
        run.active = null;
      } catch (error) {
        cleanupFailed = true;
        shown = joinFailures(shown, detailError(catalogue().errorDetails.uploadCleanup, error));
        run.activeKept = run.active !== null;
      }
    } else if (run.reservation !== null) {
      // Failed while completing: the record stays so that the upload can resume.
      run.activeKept = run.active !== null;
    }
    if (final && !cleanupFailed) job.retry = null;
    const restore = run.intent?.sourceVersionId !== undefined && run.ownsSource;
    if (
      restore &&
      run.queued === null &&
      !keepForNextStart &&
      !job.userCancelled &&
      !final &&
      !cleanupFailed &&
      !run.sourceConsumed &&
      run.active === null &&
      this.userId !== null
    ) {
      try {
        // The aborted reservation's request id must not come back after a restart: the
        // service would answer it with the upload it has just dropped.
        if (run.reservationAborted && run.intent !== null) run.intent = { ...run.intent, requestId: crypto.randomUUID() };
        run.requeued = await this.enqueueRecord(run.file, run.options, run.intent, true);
        job.queuedRecord = run.requeued;
      } catch (error) {
        secondary.push(error);
      }
    }
    for (const error of secondary) shown = joinFailures(shown, detailError((text) => text, error));
    // A queued record of a restore still names its staged version.
    const referencedStage = run.ownsSource && (run.queued !== null || run.requeued !== null);
    run.keepFiles =
      keepForNextStart || (run.reservation !== null && (run.completing || cleanupFailed)) || referencedStage;
    if (wasCancelled && !cleanupFailed) this.finish(job, "cancelled");
    else this.finish(job, "error", shown);
  }

  // Always after a run: the temporary ciphertext and a staged source go
  // unless they are kept for a resume, and the listing is refreshed.
  private async afterRun(run: UploadRun): Promise<void> {
    const { job } = run;
    await this.stopLease(run);
    const keep = run.keepFiles === true;
    const steps: Promise<void>[] = [];
    const tempPath = run.tempPath;
    const referenced = run.active !== null && run.active.sourcePath === tempPath;
    if (tempPath !== null && !(keep && referenced)) {
      steps.push(
        this.bridge.invoke("discard_temp", { path: tempPath }).then(
          () => {
            run.tempPath = null;
          },
          (cause: unknown) => {
            const shown = job.transfer.error ?? new ApiError(0, "upload_failed");
            job.transfer.status = "error";
            job.transfer.error = joinFailures(shown, detailError(catalogue().errorDetails.tempCleanup, cause));
            const entry = this.entryOf(job);
            if (entry) {
              entry.status = "failed";
              entry.error = job.transfer.error;
            }
          },
        ),
      );
    }
    const owned = job.ownedSourcePath;
    if (owned !== undefined && !keep) {
      steps.push(
        this.bridge.invoke("discard_version_source", { path: owned }).then(
          () => {
            if (job.ownedSourcePath === owned) delete job.ownedSourcePath;
          },
          () => {},
        ),
      );
    }
    await Promise.all(steps);
    try {
      await this.requestRefresh();
    } catch (cause) {
      const batch = run.options.batch;
      if (batch) batch.error = detailError(catalogue().errorDetails.refresh, cause);
    }
    this.publish();
  }

  // Retry.

  private async retryUpload(run: UploadRun): Promise<void> {
    const { job, options } = run;
    const entry = options.entry ?? null;
    try {
      await this.withWork(async () => {
        let record: UploadRecord | null = run.activeKept ? run.active : (run.requeued ?? run.queued);
        let intent = run.intent;
        if (run.reservationAborted) {
          const stale: Promise<void>[] = [];
          if (run.active !== null) stale.push(this.saveJournal(run.active, true));
          if (run.queued !== null) stale.push(this.saveJournal(run.queued, true));
          await Promise.all(stale);
          run.active = null;
          run.queued = null;
          record = run.requeued;
          if (intent !== null) intent = { ...intent, requestId: crypto.randomUUID() };
        }
        if (intent !== null && !run.activeKept) {
          const state = await this.api.fileState(intent.fileId);
          if (state.deleted || state.file.currentVersionId !== intent.expectedCurrentVersionId) throw versionConflict();
        }
        let file = run.file;
        let ownsSource = run.ownsSource;
        if (intent?.sourceVersionId !== undefined && run.sourceConsumed && !run.activeKept) {
          const staged = await this.restage(run, intent);
          file = { ...file, path: staged.path };
          ownsSource = true;
          record = null;
        }
        if (record !== null && record.versionIntent !== undefined && intent !== null) {
          record = { ...record, versionIntent: intent };
        }
        this.uploadRuns.delete(job.transfer.id);
        this.forget(job);
        if (entry !== null) {
          entry.status = "accepted";
          delete entry.error;
        }
        await this.upload(file, { ...options, record, versionIntent: intent, ownsSource });
      });
    } catch (error) {
      if (entry !== null) {
        entry.status = "failed";
        entry.error = error;
      }
      if (!this.jobs.has(job.transfer.id)) this.jobs.set(job.transfer.id, job);
      this.finish(job, "error", error);
    }
  }

  // Stages a restore's old version again; the version uploads provide it.
  protected restage(_run: UploadRun, _intent: VersionIntent): Promise<StagedVersion> {
    return Promise.reject(new ApiError(0, "upload_prepare_failed"));
  }

  // The assistant's stored copy; the version uploads provide the check.
  protected checkStoredCopy(_run: UploadRun, _file: FileItem, _contentId: string): Promise<void> {
    return Promise.reject(new ApiError(0, "assistant_copy_required"));
  }
}

function journalId(record: UploadRecord): string {
  return record.upload.contentId ?? record.upload.fileId;
}

// The request id of the reservation under the n-th name. The first name
// repeats the queued record's id, and every later name's id is derived from
// it, so a run that starts again after a crash repeats each request the
// service may already have answered instead of reserving a further name.
// Without a queued record every name gets a fresh id.
function nameRequestId(queued: UploadRecord | null, n: number): string {
  if (queued === null) return crypto.randomUUID();
  const id = journalId(queued);
  return n === 1 ? id : derivedId(id, n);
}

// A version 8 UUID made from a random one and a small number: the random id's
// bits with the number folded into its last byte. Ids derived from one id
// differ for every number, and none equals a random (version 4) id.
function derivedId(id: string, n: number): string {
  const hex = id.replace(/-/g, "").toLowerCase();
  const last = (parseInt(hex.slice(30), 16) ^ n) & 0xff;
  const bits = `${hex.slice(0, 12)}8${hex.slice(13, 30)}${last.toString(16).padStart(2, "0")}`;
  return `${bits.slice(0, 8)}-${bits.slice(8, 12)}-${bits.slice(12, 16)}-${bits.slice(16, 20)}-${bits.slice(20)}`;
}

function isPositiveInteger(value: number | undefined): value is number {
  return value !== undefined && Number.isSafeInteger(value) && value > 0;
}

function expiresSoon(expiresAt: number): boolean {
  return expiresAt - Date.now() < uploadLimits.urlMarginMs;
}

function usableSingle(reply: UploadTarget): Extract<UploadTarget, { method: "single" }> | null {
  if (reply.method !== "single" || expiresSoon(reply.expiresAt)) return null;
  return reply;
}

function reservationFrom(reply: ReservedUpload): Reservation {
  const reservation: Reservation = {
    fileId: reply.fileId,
    contentId: reply.contentId,
    method: reply.method,
    encrypted: reply.encrypted,
  };
  if (reply.method === "multipart") {
    reservation.partSize = reply.partSize;
    reservation.partCount = reply.partCount;
  }
  return reservation;
}

function reservationOf(record: UploadRecord): Reservation {
  const { upload } = record;
  const reservation: Reservation = {
    fileId: upload.fileId,
    contentId: upload.contentId ?? upload.fileId,
    method: upload.method === "multipart" ? "multipart" : "single",
    encrypted: upload.encrypted,
  };
  if (upload.partSize !== undefined) reservation.partSize = upload.partSize;
  if (upload.partCount !== undefined) reservation.partCount = upload.partCount;
  return reservation;
}
