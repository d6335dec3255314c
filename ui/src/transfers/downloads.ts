// Every download of the signed-in user runs through the engine: single files
// into Downloads, whole cloud folders recreated there, previous versions
// under a numbered name, files for the assistant, and files dragged out of
// the window. The native side asks here for a fresh URL when storage refuses
// one or the network fails; a resumed download never mixes two contents.
// Touches: pure logic; the bridge only through ./native.
import { ApiError } from "../api/errors";
import type { DownloadTarget, Items, VersionDownload } from "../api/responseSchemas";
import { catalogue } from "../i18n/catalogue";
import { walkCloudFolder, type FolderLister } from "./cloudTree";
import {
  TransferEngineCore,
  transfersStopped,
  type BatchEntry,
  type EncryptionOptions,
  type TransferApi,
  type TransferBatch,
  type TransferJob,
} from "./engine";
import { normalizeTransferError } from "./errors";
import { shellTransferBridge, type TransferBridge } from "./native";

type CloudFileListing = Items["files"][number];

// What the downloads ask of the API client.
export interface DownloadApi extends TransferApi, FolderLister<CloudFileListing> {
  download(fileId: string): Promise<DownloadTarget>;
  downloadVersion(fileId: string, versionId: string): Promise<VersionDownload>;
}

export interface DownloadFile {
  id: string;
  name: string;
  // The stored size the service lists (the ciphertext size of an encrypted file).
  size: number;
  // Absent when the caller does not know.
  encrypted?: boolean;
}

export interface VersionFacts {
  id: string;
  size: number;
  privacyLevel: string;
}

// Below Downloads (folder names), a granted folder of the assistant (a path),
// or Downloads itself.
export type DownloadLocation = string[] | string | null | undefined;

export interface DragFile {
  id: string;
  name: string;
  size: number;
  encrypted?: boolean;
}

interface DragItem {
  transferId: string;
  fileId: string;
  name: string;
  size: number;
  encrypted: boolean;
}

type DragMessage =
  | { type: "started"; transferId: string; destination: string }
  | { type: "refresh"; transferId: string; requestId: string }
  | { type: "finished"; transferId: string; error?: string | null }
  | { type: "cancelled"; transferId?: string };

interface DownloadEncryption {
  userId: string;
  contentId: string;
  wrappedKey: string;
}

const versionConflict = () => new ApiError(409, "version_conflict");
const invalidResponse = () => new ApiError(200, "invalid_response");

function isBatch(value: unknown): value is TransferBatch {
  return typeof value === "object" && value !== null && !(value instanceof AbortSignal) && "entries" in value;
}

// The code sent back to the native side for a failure.
function failureCode(error: unknown, fallback: string): string {
  if (error instanceof ApiError) return error.code;
  if (typeof error === "string") return error;
  return fallback;
}

// The `errors` texts of the active language, for the native side's own failures.
function errorTexts(): Record<string, string> {
  const texts: Record<string, string> = {};
  for (const [code, text] of Object.entries(catalogue().errors)) if (typeof text === "string") texts[code] = text;
  return texts;
}

export class TransferEngine extends TransferEngineCore {
  declare readonly api: DownloadApi;
  // A failure met while answering a URL request, shown in place of the
  // native side's generic code when the step then fails.
  private readonly answerFailures = new Map<string, unknown>();

  constructor(
    api: DownloadApi,
    refresh: () => unknown,
    encryption: EncryptionOptions | null = null,
    bridge: TransferBridge = shellTransferBridge,
  ) {
    super(api, refresh, encryption, bridge);
  }

  // Downloads one file and resolves with its final local path. A plain user
  // download resolves even when it failed (the panel shows it); an assistant
  // or version download throws the job's error unless it ended done.
  async download(
    file: DownloadFile,
    location?: DownloadLocation,
    batchOrSignal?: TransferBatch | AbortSignal | null,
    entryOrOperation?: BatchEntry | string | null,
    activityId?: string | null,
    versionId?: string | null,
  ): Promise<string | undefined> {
    const batch = isBatch(batchOrSignal) ? batchOrSignal : null;
    const signal = batchOrSignal instanceof AbortSignal ? batchOrSignal : null;
    const entry = typeof entryOrOperation === "object" ? entryOrOperation : null;
    const operationId = typeof entryOrOperation === "string" ? entryOrOperation : null;
    if (signal?.aborted) throw new ApiError(0, "transfer_cancelled");

    const job = this.add(file.name, file.size, "download");
    const id = job.transfer.id;
    job.downloadFileId = file.id;
    if (versionId) job.downloadVersionId = versionId;
    if (operationId !== null) job.assistantOperationId = job.transfer.assistantOperationId = operationId;
    if (activityId) job.assistantActivityId = activityId;
    if (batch !== null && entry !== null) {
      job.transfer.batchId = batch.id;
      entry.transferId = id;
    }
    job.retry = () => {
      this.forget(job);
      if (entry !== null) {
        entry.status = "accepted";
        delete entry.error;
      }
      this.download(file, location, batchOrSignal, entryOrOperation, activityId, versionId).catch(() => {});
    };

    let cancelFailure: { error: unknown } | null = null;
    const onAbort = () => {
      this.cancel(id).catch((error: unknown) => (cancelFailure = { error }));
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      await this.runQueued(job, () => this.fetchFile(job, file, location, versionId ?? null));
    } finally {
      signal?.removeEventListener("abort", onAbort);
      this.answerFailures.delete(id);
    }
    if (cancelFailure !== null) throw (cancelFailure as { error: unknown }).error;
    const item = job.transfer;
    if ((operationId !== null || versionId) && item.status !== "done") {
      throw item.error ?? new ApiError(0, "transfer_cancelled");
    }
    return item.path;
  }

  private async fetchFile(job: TransferJob, file: DownloadFile, location: DownloadLocation, versionId: string | null) {
    const signal = job.controller.signal;
    try {
      const reply = await this.retryOperation(job, () => this.downloadTarget(job, file.id, versionId));
      if (versionId !== null && reply.contentId !== versionId) throw versionConflict();
      job.downloadContentId = reply.contentId;
      if (file.encrypted !== undefined && reply.encrypted !== file.encrypted) throw invalidResponse();
      const args: Record<string, unknown> = {
        url: reply.url,
        destination: {
          fileName: job.transfer.name,
          expectedSize: file.size,
          ...(Array.isArray(location) ? { relativeDirectory: location } : {}),
          protection: { userId: this.userId ?? "", fileId: file.id },
        },
      };
      if (reply.encrypted) args.encryption = await this.encryptionFor(reply, signal);
      if (typeof location === "string") args.assistantDirectory = location;
      const path = await this.native<string>(job, job.transfer.id, "download_file", args);
      job.transfer.path = path;
      job.transfer.destination = path;
      job.transfer.sent = job.transfer.size;
      this.finish(job, "done");
    } catch (error) {
      const answered = this.answerFailures.get(job.transfer.id);
      if (answered !== undefined) this.finish(job, "error", answered);
      else if (signal.aborted) this.finish(job, "cancelled");
      else this.finish(job, "error", error);
    }
  }

  private downloadTarget(job: TransferJob, fileId: string, versionId: string | null): Promise<DownloadTarget> {
    if (job.controller.signal.aborted) return Promise.reject(new ApiError(0, "transfer_cancelled"));
    return versionId !== null ? this.api.downloadVersion(fileId, versionId) : this.api.download(fileId);
  }

  private async encryptionFor(
    reply: Extract<DownloadTarget, { encrypted: true }>,
    signal: AbortSignal,
  ): Promise<DownloadEncryption> {
    const userId = await this.requireKey(signal);
    return { userId, contentId: reply.contentId, wrappedKey: reply.wrappedKey };
  }

  // A previous version under the given name, with the version's size;
  // encrypted unless its privacy level is "standard".
  downloadVersion(
    file: { id: string },
    version: VersionFacts,
    name: string,
    signal?: AbortSignal | null,
    operationId?: string | null,
    activityId?: string | null,
    location?: DownloadLocation,
  ): Promise<string | undefined> {
    const facts: DownloadFile = { id: file.id, name, size: version.size, encrypted: version.privacyLevel !== "standard" };
    return this.download(facts, location, signal ?? null, operationId ?? null, activityId, version.id);
  }

  // Recreates a cloud folder under Downloads and downloads each of its files
  // into it; settles when every file has ended.
  async downloadFolder(folder: { id: string; name: string }): Promise<void> {
    const batch: TransferBatch = { id: crypto.randomUUID(), preparing: true, entries: [], total: 0, direction: "download" };
    this.batches.set(batch.id, batch);
    this.publish();
    const preparation = new AbortController();
    this.preparations.add(preparation);
    const downloads: Promise<unknown>[] = [];
    try {
      await this.withWork(async () => {
        const tree = await walkCloudFolder(this.api, folder.id);
        if (preparation.signal.aborted) throw transfersStopped();
        const top = await this.bridge.invoke<string>("create_download_tree", { name: folder.name, folders: tree.folders });
        batch.total = tree.files.length;
        for (const { file, directory } of tree.files) {
          const entry: BatchEntry = {
            id: crypto.randomUUID(),
            path: [folder.name, ...directory, file.name].join("/"),
            status: "accepted",
            directory,
          };
          batch.entries.push(entry);
          const facts: DownloadFile = { id: file.id, name: file.name, size: file.size, encrypted: file.encrypted };
          downloads.push(this.download(facts, [top, ...directory], batch, entry).catch(() => {}));
        }
      });
    } catch (error) {
      const shown = normalizeTransferError(error);
      batch.entries.push({ id: crypto.randomUUID(), path: folder.name, status: "failed", error: shown });
      throw shown;
    } finally {
      this.preparations.delete(preparation);
      batch.preparing = false;
      this.publish();
    }
    await Promise.all(downloads);
  }

  // Answers the native side's request for a fresh URL of a running download,
  // once the service is reachable again. Unknown ids get no answer.
  protected override async onDownloadRefresh({ transferId, requestId }: { transferId: string; requestId: string }) {
    const job = this.jobs.get(transferId) ?? this.jobOfNativeId(transferId);
    if (job?.downloadFileId === undefined) return;
    const fileId = job.downloadFileId;
    let answer: { requestId: string; info?: { url: string }; error?: string };
    try {
      await this.online(job);
      const reply = await this.retryOperation(job, () => this.downloadTarget(job, fileId, job.downloadVersionId ?? null));
      if (job.downloadContentId !== undefined && reply.contentId !== job.downloadContentId) throw versionConflict();
      answer = { requestId, info: { url: reply.url } };
    } catch (error) {
      answer = { requestId, error: error instanceof ApiError ? error.code : "download_failed" };
    }
    try {
      await this.bridge.invoke("resolve_drag_url", answer);
    } catch (error) {
      // The native step waits for an answer that cannot come: end it.
      this.answerFailures.set(job.transfer.id, error);
      this.finish(job, "error", error);
      await this.cancelSteps(job);
    }
  }

  private async cancelSteps(job: TransferJob): Promise<void> {
    job.controller.abort(new ApiError(0, "transfer_cancelled"));
    await Promise.allSettled([...job.nativeIds].map((transferId) => this.bridge.invoke("cancel_transfer", { transferId })));
  }

  // Drag-out: the native drag downloads each file on demand once a drop
  // target accepts it. Resolves when the drag has started and its command
  // returned.
  async startFileDrag(files: DragFile[], stillDragging: () => boolean = () => true): Promise<void> {
    await this.listening;
    if (this.disposed) return;
    if (!stillDragging()) throw new ApiError(0, "drag_gesture_ended");
    const items: DragItem[] = files.map((file) => ({
      transferId: crypto.randomUUID(),
      fileId: file.id,
      name: file.name,
      size: file.size,
      encrypted: file.encrypted ?? false,
    }));
    const byId = new Map(items.map((item) => [item.transferId, item]));
    const open = new Set(byId.keys());
    for (const id of open) this.pendingPromises.add(id);

    const channel = this.bridge.channel<DragMessage>((message) => {
      if (message?.type === "cancelled") endDrag();
      else if (message && byId.has(message.transferId)) this.onDragMessage(message, byId.get(message.transferId)!, done);
    });
    const done = (id: string) => {
      open.delete(id);
      if (open.size === 0) channel.close();
    };
    const endDrag = () => {
      for (const id of byId.keys()) {
        this.pendingPromises.delete(id);
        const job = this.jobs.get(id);
        if (job !== undefined && job.transfer.status === "active") {
          this.forget(job);
          this.settle(job);
        }
      }
      open.clear();
      channel.close();
    };
    try {
      await this.bridge.invoke("start_file_drag", { items, events: channel.argument, errorMessages: errorTexts() });
    } catch (error) {
      endDrag();
      throw normalizeTransferError(error);
    }
  }

  private onDragMessage(message: Exclude<DragMessage, { type: "cancelled" }>, item: DragItem, done: (id: string) => void) {
    const id = item.transferId;
    switch (message.type) {
      case "started": {
        if (this.disposed) return;
        this.pendingPromises.delete(id);
        const job = this.dragJob(item);
        job.transfer.destination = message.destination;
        this.markActive(job);
        return;
      }
      case "refresh": {
        const job = this.jobs.get(id);
        if (job !== undefined) void this.answerDragRefresh(job, item, message.requestId);
        return;
      }
      case "finished": {
        this.pendingPromises.delete(id);
        done(id);
        this.finishDrag(item, message.error ?? null);
        this.answerFailures.delete(id);
        return;
      }
    }
  }

  // A drag's job: created when a drop target starts writing, not queued.
  private dragJob(item: DragItem): TransferJob {
    const job = this.add(item.name, item.size, "download", item.transferId);
    job.nativeIds.add(item.transferId);
    job.downloadFileId = item.fileId;
    return job;
  }

  private finishDrag(item: DragItem, error: string | null): void {
    let job = this.jobs.get(item.transferId);
    if (job === undefined) {
      // Never started: only a failure shows, and nothing after shutdown.
      if (error === null || this.disposed) return;
      job = this.dragJob(item);
    }
    if (error === null) job.transfer.sent = job.transfer.size;
    if (job.controller.signal.aborted) this.finish(job, "cancelled");
    else if (error !== null) this.finish(job, "error", this.answerFailures.get(item.transferId) ?? error);
    else this.finish(job, "done");
    job.nativeIds.clear();
    this.settle(job);
  }

  private async answerDragRefresh(job: TransferJob, item: DragItem, requestId: string): Promise<void> {
    let answer: { requestId: string; info?: unknown; error?: string };
    try {
      if (this.disposed) throw transfersStopped();
      const reply = await this.api.download(item.fileId);
      if (reply.encrypted !== item.encrypted) throw invalidResponse();
      const encryption = reply.encrypted ? await this.encryptionFor(reply, job.controller.signal) : null;
      answer = { requestId, info: { url: reply.url, userId: this.userId ?? "", encryption } };
    } catch (error) {
      this.answerFailures.set(item.transferId, error);
      answer = { requestId, error: failureCode(error, "download_url_failed") };
    }
    try {
      await this.bridge.invoke("resolve_drag_url", answer);
    } catch (error) {
      this.finish(job, "error", error);
    }
  }
}
