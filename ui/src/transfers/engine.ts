// The scheduler of every upload and download of the signed-in user: bounded
// queues, one retry policy that waits out an offline service and a rate
// limit together, batched durable journal changes, cancellation and a
// shutdown that never removes a journal record, published as a store whose
// snapshot is rebuilt only when something changed.
// Touches: pure logic and timers; the bridge only through ./native.
import { ApiError } from "../api/errors";

import { retryWhileDiskBusy } from "../assistant/diskBusy";
import { ConcurrencyLimiter, serializedRefresh } from "./limiter";
import { normalizeTransferError } from "./errors";
import { parseRetryAfter, transferBackoff, transferSleep } from "./retryTiming";
import { shellTransferBridge, type TransferBridge, type Unlisten } from "./native";

export type TransferStatus = "queued" | "active" | "done" | "error" | "cancelled";
export type TransferDirection = "upload" | "download";
export type TransferPhase = "offline" | "waiting" | "materializing";

// One row of the transfers panel.
export interface TransferItem {
  id: string;
  name: string;
  // Bytes to send (the ciphertext size of an encrypted upload); a download's
  // is corrected to the native total once reported.
  size: number;
  sent: number;
  // Bytes per second.
  speed: number;
  status: TransferStatus;
  direction: TransferDirection;
  canRetry: boolean;
  phase?: TransferPhase;
  error?: unknown;
  path?: string;
  destination?: string;
  batchId?: string;
  unchanged?: boolean;
  // Ended "done" because the user chose to skip it at a name conflict.
  skipped?: boolean;
  assistantOperationId?: string;
}

export type BatchEntryStatus = "accepted" | "done" | "skipped" | "failed" | "cancelled";

export interface BatchEntry {
  id: string;
  path: string;
  status: BatchEntryStatus;
  error?: unknown;
  retryable?: boolean;
  transferId?: string;
  destination?: string;
  // A download's local subfolder; true for a cloud folder an upload batch created or reused.
  directory?: string[] | true;
}

// What one user action started.
export interface TransferBatch {
  id: string;
  preparing: boolean;
  entries: BatchEntry[];
  total: number;
  direction: TransferDirection;
  error?: unknown;
  // The batch holds a folder: a conflict answer may apply to all of it.
  containsFolder?: boolean;
}

export type UploadStage = "preparing" | "hashing" | "reserving" | "uploading" | "completing" | "verifying" | "downloading";

// A durable upload record as the native journal keeps it; the engine reads
// only what identifies it.
export interface JournalRecord {
  upload: { fileId: string; contentId?: string | null; [key: string]: unknown };
  queued?: boolean;
  [key: string]: unknown;
}

export interface TransferJob {
  controller: AbortController;
  // Transfer ids of the job's native steps now running.
  nativeIds: Set<string>;
  // Bytes sent per native transfer id, fed by progress events.
  progress: Map<string, number>;
  attempts: number;
  // When the job became active; speed is measured from it.
  started: number;
  transfer: TransferItem;
  retry: (() => unknown) | null;
  // Settles when the job has ended and cleaned up.
  finished: Promise<void>;
  stage?: UploadStage;
  queuedRecord?: JournalRecord;
  sourcePath?: string;
  ownedSourcePath?: string;
  destinationFolderId?: string;
  userCancelled: boolean;
  assistantOperationId?: string;
  assistantActivityId?: string;
  uploadedFile?: unknown;
  completedUpload?: { id: string; name: string };
  receipt?: unknown;
  unchanged?: boolean;
  downloadFileId?: string;
  downloadVersionId?: string;
  downloadContentId?: string;
}

// What the engine asks of the API client (its own retries switched off).
export interface TransferApi {
  probe(signal?: AbortSignal | null): Promise<void>;
}

export interface EncryptionOptions {
  userId: string;
  // Resolves when the local account key exists (opening the key setup when not).
  ensureReady: (signal: AbortSignal) => Promise<void>;
  // Opens the key setup.
  onMissingKey: () => void;
}

export type ConflictResolver = (...args: never[]) => unknown;
export type BatchFinished = (batch: TransferBatch) => unknown;

interface ProgressEvent {
  transferId: string;
  sentBytes: number;
  totalBytes: number;
}

interface PendingChange {
  id: string;
  record: JournalRecord | null;
  resolve: () => void;
  reject: (reason: unknown) => void;
}

export const transferLimits = {
  transfers: 6,
  parts: 6,
  notifyAfterMs: 16,
  probeEveryMs: 10_000,
  // A rate limit holds every job of the engine for at most this long, and
  // one job waits out a service's Retry-After for at most an hour (the
  // native side's cap), however long the service asks for.
  engineHoldMaxMs: 300_000,
  jobWaitMaxMs: 3_600_000,
} as const;

const cancelled = () => new ApiError(0, "transfer_cancelled");
export const transfersStopped = () => new ApiError(0, "transfers_stopped");

const diskBoundCommands = new Set(["fingerprint_upload_source", "assistant_fingerprint"]);

// The id of a record in every journal change.
export function journalRecordId(record: JournalRecord): string {
  return record.upload.contentId ?? record.upload.fileId;
}

function codeOf(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (error instanceof ApiError) return error.code;
  return undefined;
}

// The service could not be reached: the request, or the storage upload, never got an answer.
export function isTransportFailure(error: unknown): boolean {
  if (error instanceof ApiError) return error.status === 0 && (error.code === "network" || error.code === "request_timeout");
  return error === "upload_failed";
}

// The service or the storage refused for now: try again after a wait.
export function isServerSideFailure(error: unknown): boolean {
  if (error instanceof ApiError && (error.status === 429 || error.status >= 500)) return true;
  const code = codeOf(error);
  if (code === undefined) return false;
  if (code === "upload_stalled" || code.startsWith("http_429")) return true;
  const status = /^http_(\d{3})/.exec(code);
  return status !== null && Number(status[1]) >= 500 && Number(status[1]) <= 599;
}

function isRateLimit(error: unknown): boolean {
  if (error instanceof ApiError && error.status === 429) return true;
  return codeOf(error)?.startsWith("http_429") ?? false;
}

function retryAfterOf(error: unknown): string | null {
  return error instanceof ApiError ? error.retryAfter : null;
}

// A native rejection as the page keeps it: an upload error with a wait
// becomes an ApiError, any other object with a code its bare code.
export function nativeFailure(error: unknown): unknown {
  if (typeof error !== "object" || error === null || error instanceof Error) return error;
  const { status, code, retryAfter } = error as { status?: unknown; code?: unknown; retryAfter?: unknown };
  if (typeof status === "number" && typeof retryAfter === "string") {
    return new ApiError(status, typeof code === "string" ? code : "storage_error", retryAfter);
  }
  return typeof code === "string" ? code : error;
}

export class TransferEngineCore {
  readonly api: TransferApi;
  readonly encryption: EncryptionOptions | null;
  readonly bridge: TransferBridge;
  readonly requestRefresh: () => Promise<unknown>;

  readonly queue = new ConcurrencyLimiter(transferLimits.transfers);
  readonly partsQueue = new ConcurrencyLimiter(transferLimits.parts);
  readonly journalQueue = new ConcurrencyLimiter(1);
  readonly preparationQueue = new ConcurrencyLimiter(1);

  readonly jobs = new Map<string, TransferJob>();
  readonly batches = new Map<string, TransferBatch>();
  // Work tokens held now.
  readonly work = new Set<Promise<unknown>>();
  // Aborts the preparation of a batch (planning of paths).
  readonly preparations = new Set<AbortController>();
  // Drag-out ids whose file has not started; dispose cancels them natively.
  readonly pendingPromises = new Set<string>();
  // The journal records found at start.
  unfinished: JournalRecord[] = [];
  // While this lies ahead, no job starts a step (a rate limit holds them all).
  cooldownUntil = 0;
  disposed = false;
  conflictResolver: ConflictResolver | null = null;
  batchFinished: BatchFinished | null = null;

  // Resolves once the progress, materializing and refresh listeners are in place.
  protected readonly listening: Promise<void>;
  private unlisteners: Unlisten[] = [];
  private readonly listeners = new Set<() => void>();
  private notifyTimer: ReturnType<typeof setTimeout> | null = null;
  private dirty = true;
  private snapshot: TransferItem[] = [];
  private batchSnapshot: TransferBatch[] = [];
  private pendingChanges: PendingChange[] = [];
  private journalScheduled = false;
  private disposing: Promise<void> | null = null;
  // Shutdown has ended: no notification is sent any more.
  private stopped = false;
  private readonly settlers = new WeakMap<TransferJob, () => void>();

  constructor(
    api: TransferApi,
    refresh: () => unknown,
    encryption: EncryptionOptions | null = null,
    bridge: TransferBridge = shellTransferBridge,
  ) {
    this.api = api;
    this.encryption = encryption;
    this.bridge = bridge;
    this.requestRefresh = serializedRefresh(refresh);
    this.listening = this.startListening();
    // A failure to listen shows on the first job that waits for it.
    this.listening.catch(() => {});
  }

  get userId(): string | null {
    return this.encryption?.userId ?? null;
  }

  // Store.

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getSnapshot = (): TransferItem[] => {
    this.rebuild();
    return this.snapshot;
  };

  getBatches(): TransferBatch[] {
    this.rebuild();
    return this.batchSnapshot;
  }

  getUnfinished(): JournalRecord[] {
    return this.unfinished;
  }

  // Marks the lists changed and tells the listeners once, 16 ms after the first change.
  publish(): void {
    this.dirty = true;
    if (this.listeners.size === 0 || this.notifyTimer !== null || this.stopped) return;
    this.notifyTimer = setTimeout(() => {
      this.notifyTimer = null;
      for (const listener of [...this.listeners]) listener();
    }, transferLimits.notifyAfterMs);
  }

  private rebuild(): void {
    if (!this.dirty) return;
    this.dirty = false;
    this.snapshot = [...this.jobs.values()].map((job) => ({ ...job.transfer }));
    this.batchSnapshot = [...this.batches.values()].map((batch) => ({
      ...batch,
      entries: batch.entries.map((entry) => ({ ...entry })),
    }));
  }

  // Jobs.

  add(name: string, size: number, direction: TransferDirection, id: string = crypto.randomUUID()): TransferJob {
    if (this.disposed) throw transfersStopped();
    let settle!: () => void;
    const finished = new Promise<void>((resolve) => (settle = resolve));
    const job: TransferJob = {
      controller: new AbortController(),
      nativeIds: new Set(),
      progress: new Map(),
      attempts: 0,
      started: 0,
      transfer: { id, name, size, sent: 0, speed: 0, status: "queued", direction, canRetry: false },
      retry: null,
      finished,
      userCancelled: false,
    };
    this.settlers.set(job, settle);
    this.jobs.set(id, job);
    this.publish();
    return job;
  }

  // The job has ended and cleaned up.
  protected settle(job: TransferJob): void {
    this.settlers.get(job)?.();
  }

  protected markActive(job: TransferJob): void {
    job.transfer.status = "active";
    job.started = Date.now();
    this.publish();
  }

  finish(job: TransferJob, status: TransferStatus, error?: unknown): void {
    const item = job.transfer;
    item.status = status;
    delete item.phase;
    if (error === undefined) delete item.error;
    else item.error = normalizeTransferError(error);
    item.canRetry = status === "error" && job.retry !== null && !this.disposed;
    const entry = this.entryOf(job);
    if (entry) {
      entry.status = status === "done" ? "done" : status === "cancelled" ? "cancelled" : "failed";
      if (item.error === undefined) delete entry.error;
      else entry.error = item.error;
      const lastSegment = entry.path.split("/").pop();
      if (item.name !== lastSegment) entry.destination = item.name;
    }
    this.publish();
  }

  protected entryOf(job: TransferJob): BatchEntry | undefined {
    const batchId = job.transfer.batchId;
    if (batchId === undefined) return undefined;
    return this.batches.get(batchId)?.entries.find((entry) => entry.transferId === job.transfer.id);
  }

  // Runs a job's body in a slot of `queue` inside a work token, once the
  // engine hears progress and refresh events; a job cancelled while it
  // waited does not start. The job settles when the body has ended. The body
  // finishes the job itself; a failure around it (no work token, no event
  // listeners) fails the job here.
  protected async runQueued(job: TransferJob, body: () => Promise<void>): Promise<void> {
    try {
      await this.queue.run(() =>
        this.withWork(async () => {
          await this.listening;
          if (job.controller.signal.aborted) return;
          this.markActive(job);
          await body();
        }),
      );
    } catch (error) {
      const { status } = job.transfer;
      if (status === "queued" || status === "active") this.finish(job, "error", error);
    } finally {
      this.settle(job);
    }
  }

  hasWork(): boolean {
    if (this.work.size > 0) return true;
    for (const job of this.jobs.values()) {
      if (job.transfer.status === "queued" || job.transfer.status === "active") return true;
    }
    return false;
  }

  // Runs the function while the native side counts page work as under way.
  withWork<T>(run: () => Promise<T>): Promise<T> {
    const id = crypto.randomUUID();
    const tracked = (async () => {
      await this.bridge.invoke("transfer_work", { id, active: true });
      try {
        return await run();
      } finally {
        await this.bridge.invoke("transfer_work", { id, active: false });
      }
    })();
    this.work.add(tracked);
    const release = () => this.work.delete(tracked);
    tracked.then(release, release);
    return tracked;
  }

  // Native steps.

  async native<T = unknown>(
    job: TransferJob,
    transferId: string,
    command: string,
    args: Record<string, unknown>,
    checkAfter = true,
  ): Promise<T> {
    const signal = job.controller.signal;
    if (signal.aborted) throw cancelled();
    // No progress or materializing event of the step may come before the engine listens.
    await this.listening;
    if (signal.aborted) throw cancelled();
    job.nativeIds.add(transferId);
    const sent: Record<string, unknown> = { transferId, ...args };
    if (job.assistantActivityId !== undefined) sent.activityId = job.assistantActivityId;
    const call = () => this.bridge.invoke<T>(command, sent);
    try {
      const result = diskBoundCommands.has(command) ? await retryWhileDiskBusy(call, signal) : await call();
      if (checkAfter && signal.aborted) throw cancelled();
      return result;
    } catch (error) {
      throw nativeFailure(error);
    } finally {
      job.nativeIds.delete(transferId);
    }
  }

  async verifySource(job: TransferJob, path: string, identity: unknown): Promise<void> {
    const args: Record<string, unknown> = { path, identity };
    if (job.assistantActivityId !== undefined) args.activityId = job.assistantActivityId;
    try {
      await this.bridge.invoke("verify_upload_source", args);
    } catch (error) {
      throw nativeFailure(error);
    }
  }

  // The key gate of every encrypted transfer: the user id once the local
  // account key exists, else the key setup opens and "key_missing".
  async requireKey(signal: AbortSignal): Promise<string> {
    const options = this.encryption;
    if (options === null) throw new ApiError(0, "key_missing");
    try {
      await options.ensureReady(signal);
    } catch (error) {
      if (signal.aborted) throw error;
      // The setup was left unfinished: the key is missing, and the sheet has
      // just been shown, so it is not opened again.
      const code = error instanceof ApiError ? error.code : error instanceof Error ? error.message : error;
      if (code === "key_missing" || code === "confirmation_cancelled") throw new ApiError(0, "key_missing");
      throw error;
    }
    const status = await this.bridge.invoke<{ hasLocalKey?: unknown }>("keys_local_status", { userId: options.userId });
    if (status?.hasLocalKey !== true) {
      options.onMissingKey();
      throw new ApiError(0, "key_missing");
    }
    return options.userId;
  }

  // Retry policy.

  // Runs one step of a job until it succeeds, fails in a way another try
  // would not mend, or the job is cancelled. Transport failures wait for the
  // service; rate limits and server failures wait out a back-off or the
  // service's Retry-After, and a rate limit holds every job of the engine.
  async retryOperation<T>(job: TransferJob, step: () => Promise<T>, signal = job.controller.signal): Promise<T> {
    for (let attempt = 0; ; attempt += 1) {
      job.attempts += 1;
      if (signal.aborted) throw cancelled();
      await this.waitOutHold(job, signal);
      try {
        return await step();
      } catch (error) {
        if (signal.aborted) throw error;
        if (isTransportFailure(error)) await this.afterTransportFailure(job, attempt, signal);
        else if (isServerSideFailure(error)) await this.afterServerFailure(job, attempt, error, signal);
        else throw error;
      }
    }
  }

  // The engine-wide hold of a rate limit, shown on the job while it waits.
  private async waitOutHold(job: TransferJob, signal: AbortSignal): Promise<void> {
    if (this.cooldownUntil <= Date.now()) return;
    await this.waiting(job, "waiting", async () => {
      while (this.cooldownUntil > Date.now()) await this.sleep(this.cooldownUntil - Date.now(), signal);
    });
  }

  private async afterTransportFailure(job: TransferJob, attempt: number, signal: AbortSignal): Promise<void> {
    try {
      await this.api.probe(signal);
    } catch {
      // Whatever stopped the probe (no connection, a gateway's 503, a time-out), the
      // service is not usable now: wait until it answers again.
      if (signal.aborted) throw cancelled();
      await this.online(job, signal);
      return;
    }
    // The service answers but the step did not get through: wait, showing the job offline.
    await this.waiting(job, "offline", () => this.sleep(transferBackoff(attempt), signal));
  }

  private async afterServerFailure(job: TransferJob, attempt: number, error: unknown, signal: AbortSignal): Promise<void> {
    let wait = transferBackoff(attempt);
    const retryAfter = retryAfterOf(error);
    if (retryAfter !== null) wait = Math.max(wait, parseRetryAfter(retryAfter));
    wait = Math.min(wait, transferLimits.jobWaitMaxMs);
    if (isRateLimit(error)) {
      const hold = Math.min(wait, transferLimits.engineHoldMaxMs);
      this.cooldownUntil = Math.max(this.cooldownUntil, Date.now() + hold);
    }
    await this.waiting(job, "waiting", () => this.sleep(wait, signal));
  }

  // Shows the job offline and probes the service every 10 s until it answers.
  async online(job: TransferJob, signal = job.controller.signal): Promise<void> {
    await this.waiting(job, "offline", async () => {
      for (;;) {
        await this.sleep(transferLimits.probeEveryMs, signal);
        try {
          await this.api.probe(signal);
          return;
        } catch {
          if (signal.aborted) throw cancelled();
        }
      }
    });
  }

  // Runs a wait with the phase shown on the job's row, cleared when it ends.
  private async waiting(job: TransferJob, phase: TransferPhase, wait: () => Promise<void>): Promise<void> {
    this.setPhase(job, phase);
    try {
      await wait();
    } finally {
      if (job.transfer.phase === phase) this.setPhase(job, undefined);
    }
  }

  private async sleep(ms: number, signal: AbortSignal): Promise<void> {
    try {
      await transferSleep(ms, signal);
    } catch {
      throw cancelled();
    }
  }

  protected setPhase(job: TransferJob, phase: TransferPhase | undefined): void {
    if (job.transfer.phase === phase) return;
    if (phase === undefined) delete job.transfer.phase;
    else job.transfer.phase = phase;
    this.publish();
  }

  // Journal.

  // Makes a record change durable. Changes made in one moment travel in one
  // batch; batches are written one after another, and a failed batch fails
  // every change in it.
  saveJournal(record: JournalRecord, remove = false): Promise<void> {
    const userId = this.userId;
    if (userId === null) return Promise.resolve();
    const promise = new Promise<void>((resolve, reject) => {
      this.pendingChanges.push({
        id: journalRecordId(record),
        record: remove ? null : structuredClone(record),
        resolve,
        reject,
      });
    });
    if (!this.journalScheduled) {
      this.journalScheduled = true;
      queueMicrotask(() => {
        this.journalScheduled = false;
        void this.journalQueue.run(() => this.writeJournalBatch(userId));
      });
    }
    return promise;
  }

  private async writeJournalBatch(userId: string): Promise<void> {
    const batch = this.pendingChanges.splice(0);
    if (batch.length === 0) return;
    try {
      await this.bridge.invoke("upload_journal_write_batch", {
        userId,
        changes: batch.map((change) => [change.id, change.record]),
      });
    } catch (error) {
      for (const change of batch) change.reject(error);
      return;
    }
    for (const change of batch) change.resolve();
  }

  // Removes a queued record on the user's request, as page work.
  protected removeQueuedRecord(job: TransferJob): Promise<void> {
    const record = job.queuedRecord;
    if (record === undefined) return Promise.resolve();
    return this.withWork(() => this.saveJournal(record, true)).then(() => {
      if (job.queuedRecord === record) delete job.queuedRecord;
    });
  }

  private discardOwnedSource(job: TransferJob): Promise<void> {
    const path = job.ownedSourcePath;
    if (path === undefined) return Promise.resolve();
    return this.bridge.invoke("discard_version_source", { path }).then(() => {
      if (job.ownedSourcePath === path) delete job.ownedSourcePath;
    });
  }

  // Cancellation, retry, dismissal.

  async cancel(transferId: string, fromDispose = false): Promise<void> {
    const job = this.jobs.get(transferId);
    if (job === undefined) return;
    const status = job.transfer.status;
    if (!fromDispose && status === "error" && job.queuedRecord !== undefined && job.ownedSourcePath !== undefined) {
      // A restore that failed before its reservation: nothing runs, so it is settled here.
      job.retry = null;
      const results = await Promise.allSettled([this.removeQueuedRecord(job), this.discardOwnedSource(job)]);
      this.finish(job, "cancelled");
      throwFirstFailure(results);
      return;
    }
    if (status !== "queued" && status !== "active") return;
    if (!fromDispose) job.userCancelled = true;
    job.controller.abort(cancelled());
    const steps: Promise<unknown>[] = [];
    if (!fromDispose) steps.push(this.removeQueuedRecord(job));
    if (status === "queued") this.finish(job, "cancelled");
    for (const id of job.nativeIds) steps.push(this.bridge.invoke("cancel_transfer", { transferId: id }));
    throwFirstFailure(await Promise.allSettled(steps));
  }

  retry(transferId: string): void {
    const job = this.jobs.get(transferId);
    if (job === undefined || job.transfer.status !== "error" || !job.transfer.canRetry || this.disposed) return;
    job.transfer.canRetry = false;
    this.publish();
    void job.retry?.();
  }

  retryFailed(transferId: string): void {
    this.retry(transferId);
  }

  // Removes a row from the panel, with what it still held.
  async dismiss(transferId: string): Promise<void> {
    const job = this.jobs.get(transferId);
    if (job === undefined) return;
    const results = await Promise.allSettled([this.removeQueuedRecord(job), this.discardOwnedSource(job)]);
    this.forget(job);
    throwFirstFailure(results);
  }

  protected forget(job: TransferJob): void {
    if (this.jobs.get(job.transfer.id) === job) this.jobs.delete(job.transfer.id);
    this.publish();
  }

  setConflictResolver(resolver: ConflictResolver, batchFinished: BatchFinished): () => void {
    this.conflictResolver = resolver;
    this.batchFinished = batchFinished;
    return () => {
      if (this.conflictResolver === resolver) this.conflictResolver = null;
      if (this.batchFinished === batchFinished) this.batchFinished = null;
    };
  }

  // Shutdown: running work is cancelled without touching the journal.
  dispose(): Promise<void> {
    this.disposing ??= this.shutdown();
    return this.disposing;
  }

  private async shutdown(): Promise<void> {
    this.disposed = true;
    for (const preparation of this.preparations) preparation.abort(transfersStopped());
    const steps: Promise<unknown>[] = [...this.jobs.keys()].map((id) => this.cancel(id, true));
    for (const transferId of this.pendingPromises) {
      steps.push(this.bridge.invoke("cancel_transfer", { transferId }));
    }
    const results = await Promise.allSettled(steps);
    await Promise.allSettled([...this.jobs.values()].map((job) => job.finished));
    while (this.work.size > 0) await Promise.allSettled([...this.work]);
    await this.listening.catch(() => {});
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    this.stopped = true;
    if (this.notifyTimer !== null) clearTimeout(this.notifyTimer);
    this.notifyTimer = null;
    throwFirstFailure(results);
  }

  // Events.

  private async startListening(): Promise<void> {
    const listeners = await Promise.all([
      this.bridge.listen<ProgressEvent>("transfer://progress", (event) => this.onProgress(event)),
      this.bridge.listen<string>("transfer://materializing", (transferId) => this.onMaterializing(transferId)),
      this.bridge.listen<{ transferId: string; requestId: string }>("transfer://download-refresh", (event) => {
        void this.onDownloadRefresh(event);
      }),
    ]);
    // Shutdown waits for this before it stops them.
    this.unlisteners = listeners;
  }

  protected jobOfNativeId(transferId: string): TransferJob | undefined {
    for (const job of this.jobs.values()) if (job.nativeIds.has(transferId)) return job;
    return undefined;
  }

  private onProgress(event: ProgressEvent): void {
    if (typeof event?.transferId !== "string") return;
    const job = this.jobOfNativeId(event.transferId);
    if (job === undefined) return;
    const item = job.transfer;
    if (item.direction === "download" && event.totalBytes > 0) item.size = event.totalBytes;
    job.progress.set(event.transferId, Number(event.sentBytes) || 0);
    let sum = 0;
    for (const bytes of job.progress.values()) sum += bytes;
    item.sent = Math.min(sum, item.size);
    item.speed = item.sent / Math.max(0.1, (Date.now() - job.started) / 1000);
    this.publish();
  }

  private onMaterializing(transferId: string): void {
    const job = this.jobOfNativeId(transferId);
    if (job !== undefined) this.setPhase(job, "materializing");
  }

  // Answered by the download scheduler.
  protected onDownloadRefresh(_event: { transferId: string; requestId: string }): Promise<void> {
    return Promise.resolve();
  }
}

// Throws the first failure of settled results, if any.
export function throwFirstFailure(results: PromiseSettledResult<unknown>[]): void {
  const failure = results.find((result): result is PromiseRejectedResult => result.status === "rejected");
  if (failure) throw failure.reason;
}
