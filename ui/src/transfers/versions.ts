// Newer versions of cloud files, restores of old versions, and the
// assistant's uploads, which it must afterwards be able to prove stored: the
// stored copy is checked on the service and the local file fingerprinted
// again before a receipt is handed back.
// Touches: pure logic; the bridge only through ./native.
import { ApiError } from "../api/errors";
import type { FileItem } from "../api/responseSchemas";
import { retryWhileDiskBusy } from "../assistant/diskBusy";
import type { BatchEntry, TransferBatch, TransferJob } from "./engine";
import { AssistantCopyRequired } from "./errors";
import {
  UploadEngine,
  type AssistantReceipt,
  type StagedVersion,
  type UploadRun,
  type VersionIntent,
} from "./uploads";

export type VersionUploadStatus = "uploaded" | "unchanged";

export interface VersionUploadResult {
  status: VersionUploadStatus;
  file: FileItem;
  receipt?: AssistantReceipt;
}

export interface AssistantProgress {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  active: boolean;
  token: string;
}

interface Verification {
  id: string;
  operationId: string;
  phase: "verifying" | "hashing";
  attempts: number;
}

// The version of a file the caller knows.
export interface KnownFile {
  id: string;
  name: string;
  currentVersionId: string;
  area?: string;
}

const cancelled = () => new ApiError(0, "transfer_cancelled");
const copyRequired = () => new ApiError(0, "assistant_copy_required");

function singleEntryBatch(path: string): { batch: TransferBatch; entry: BatchEntry } {
  const entry: BatchEntry = { id: crypto.randomUUID(), path, status: "accepted" };
  const batch: TransferBatch = { id: crypto.randomUUID(), preparing: false, entries: [entry], total: 1, direction: "upload" };
  return { batch, entry };
}

export class VersionEngine extends UploadEngine {
  readonly verifications = new Map<string, Verification>();

  uploadNewVersion(file: KnownFile, path: string, signal?: AbortSignal | null): Promise<VersionUploadResult> {
    return this.uploadVersion(file, path, null, signal ?? null, false, false, false, null, null);
  }

  async uploadAssistantVersion(
    file: KnownFile,
    path: string,
    signal: AbortSignal | null,
    operationId: string | null,
    activityId: string | null,
  ): Promise<VersionUploadResult> {
    return this.uploadVersion(file, path, null, signal, false, false, true, operationId, activityId);
  }

  async restoreVersion(
    file: KnownFile,
    version: { id: string; fileId: string; size: number; privacyLevel: string },
    signal?: AbortSignal | null,
    operationId?: string | null,
    activityId?: string | null,
  ): Promise<VersionUploadResult> {
    if (version.fileId !== file.id) throw new ApiError(404, "not_found");
    const staged = await this.prepareRestoreSource(
      file.id,
      version.id,
      file.name,
      version.size,
      signal ?? null,
      operationId ?? null,
      activityId ?? null,
    );
    return this.uploadVersion(
      file,
      staged.path,
      version.id,
      signal ?? null,
      true,
      version.privacyLevel !== "standard",
      false,
      operationId ?? null,
      activityId ?? null,
    );
  }

  // The common form of the three above.
  async uploadVersion(
    file: KnownFile,
    path: string,
    sourceVersionId: string | null,
    signal: AbortSignal | null,
    ownsSource: boolean,
    forceEncrypted: boolean,
    assistant: boolean,
    operationId: string | null,
    activityId: string | null,
  ): Promise<VersionUploadResult> {
    const discardSource = () =>
      ownsSource ? this.bridge.invoke("discard_version_source", { path }).catch(() => {}) : Promise.resolve();
    if (signal?.aborted) {
      await discardSource();
      throw cancelled();
    }
    const { batch, entry } = singleEntryBatch(path);
    this.batches.set(batch.id, batch);
    this.publish();
    let job: TransferJob;
    try {
      const state = await this.api.fileState(file.id);
      const folder = state.folderId !== null ? await this.api.folderState(state.folderId) : null;
      const encrypted = forceEncrypted || state.file.encrypted || (folder?.folder.encrypted ?? false);
      if (state.deleted || state.file.currentVersionId !== file.currentVersionId) {
        throw new ApiError(409, "version_conflict");
      }
      const intent: VersionIntent = {
        fileId: file.id,
        expectedCurrentVersionId: file.currentVersionId,
        requestId: crypto.randomUUID(),
        processingAllowed: !encrypted && state.file.privacyLevel === "standard",
      };
      if (sourceVersionId !== null) intent.sourceVersionId = sourceVersionId;
      job = await this.upload(
        { path, name: state.file.name, size: 0 },
        {
          folderId: state.folderId,
          archive: state.file.area === "archive",
          encrypted,
          batch,
          entry,
          assistant,
          operationId,
          activityId,
          versionIntent: intent,
          ownsSource,
        },
      );
    } catch (error) {
      entry.status = "failed";
      entry.error = error;
      await discardSource();
      this.publish();
      throw error;
    }
    await this.followJob(job, signal);
    const item = job.transfer;
    const stored = job.uploadedFile as FileItem | undefined;
    if (item.status === "done" && stored !== undefined) {
      const result: VersionUploadResult = { status: job.unchanged ? "unchanged" : "uploaded", file: stored };
      if (job.receipt !== undefined) result.receipt = job.receipt as AssistantReceipt;
      return result;
    }
    if (assistant && job.completedUpload !== undefined) {
      throw new AssistantCopyRequired(job.completedUpload, item.error ?? copyRequired());
    }
    throw item.error ?? cancelled();
  }

  // Waits for the job; an abort of the caller's signal cancels it. A failed
  // cancellation is thrown.
  private async followJob(job: TransferJob, signal: AbortSignal | null): Promise<void> {
    let cancelFailure: { error: unknown } | null = null;
    const onAbort = () => {
      this.cancel(job.transfer.id).catch((error: unknown) => (cancelFailure = { error }));
    };
    if (signal?.aborted) onAbort();
    else signal?.addEventListener("abort", onAbort, { once: true });
    try {
      await job.finished;
    } finally {
      signal?.removeEventListener("abort", onAbort);
    }
    if (cancelFailure !== null && job.receipt === undefined) throw (cancelFailure as { error: unknown }).error;
  }

  // Stages an old version as a visible download job.
  async prepareRestoreSource(
    fileId: string,
    versionId: string,
    name: string,
    size: number,
    signal: AbortSignal | null,
    operationId: string | null,
    activityId: string | null,
  ): Promise<StagedVersion> {
    if (signal?.aborted) throw cancelled();
    const job = this.add(name, size, "download");
    job.stage = "downloading";
    if (operationId !== null) job.assistantOperationId = job.transfer.assistantOperationId = operationId;
    if (activityId !== null) job.assistantActivityId = activityId;
    let staged: StagedVersion | null = null;
    const onAbort = () => void this.cancel(job.transfer.id).catch(() => {});
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      await this.runQueued(job, async () => {
        try {
          staged = await this.stageVersion(job, fileId, versionId);
          job.transfer.sent = job.transfer.size;
          this.finish(job, "done");
        } catch (error) {
          if (job.controller.signal.aborted) this.finish(job, "cancelled");
          else this.finish(job, "error", error);
        }
      });
    } finally {
      signal?.removeEventListener("abort", onAbort);
    }
    if (staged === null) throw job.transfer.error ?? cancelled();
    return staged;
  }

  protected override async restage(run: UploadRun, intent: VersionIntent): Promise<StagedVersion> {
    return this.prepareRestoreSource(
      intent.fileId,
      intent.sourceVersionId!,
      run.job.transfer.name,
      run.identity?.size ?? 0,
      null,
      run.options.operationId ?? null,
      run.options.activityId ?? null,
    );
  }

  // A new file for the assistant, proven stored before the receipt is handed back.
  async uploadAssistant(
    local: { path: string; name: string; size: number },
    folder: { id: string; encrypted: boolean } | null,
    signal: AbortSignal | null,
    operationId: string | null,
    activityId: string | null,
  ): Promise<AssistantReceipt> {
    if (signal?.aborted) throw cancelled();
    const { batch, entry } = singleEntryBatch(local.path);
    this.batches.set(batch.id, batch);
    this.publish();
    const job = await this.upload(local, {
      folderId: folder?.id ?? null,
      archive: false,
      encrypted: folder?.encrypted ?? false,
      batch,
      entry,
      assistant: true,
      operationId,
      activityId,
    });
    await this.followJob(job, signal);
    if (job.receipt !== undefined) return job.receipt as AssistantReceipt;
    if (job.completedUpload !== undefined) {
      throw new AssistantCopyRequired(job.completedUpload, job.transfer.error ?? copyRequired());
    }
    throw job.transfer.error ?? cancelled();
  }

  // Step 13 for the assistant: the completed file must be what was sent.
  protected override async checkStoredCopy(run: UploadRun, file: FileItem, contentId: string): Promise<void> {
    const { job, options } = run;
    job.completedUpload = { id: file.id, name: file.name };
    const expectedId = run.intent?.fileId ?? run.reservation?.fileId ?? file.id;
    if (
      run.fingerprint === null ||
      run.identity === null ||
      file.size !== run.sendSize ||
      file.encrypted !== options.encrypted ||
      file.id !== expectedId
    ) {
      throw copyRequired();
    }
    const receipt: AssistantReceipt = {
      path: run.file.path,
      fileId: file.id,
      contentId: contentId || file.id,
      folderId: options.folderId,
      localSize: run.identity.size,
      storedSize: run.sendSize,
      encrypted: options.encrypted,
      sha256: run.fingerprint,
    };
    this.setStage(job, "verifying");
    await this.verifyAssistantCopy(receipt, null, job.assistantActivityId ?? null, job.controller.signal);
    const args: Record<string, unknown> = { path: receipt.path, sha256: receipt.sha256 };
    if (job.assistantActivityId !== undefined) args.activityId = job.assistantActivityId;
    await this.bridge.invoke("assistant_record_copy", args);
    job.receipt = receipt;
  }

  // Resolves when the service lists the copy as sent and the local file is unchanged.
  async verifyAssistantCopy(
    receipt: AssistantReceipt,
    operationId: string | null,
    activityId: string | null,
    signal: AbortSignal | null,
  ): Promise<void> {
    const verification: Verification = {
      id: crypto.randomUUID(),
      operationId: operationId ?? "",
      phase: "verifying",
      attempts: 0,
    };
    if (operationId !== null) this.verifications.set(verification.id, verification);
    this.publish();
    try {
      const listing = await this.api.items(receipt.folderId);
      verification.attempts += 1;
      this.publish();
      const listed = listing.files.find((file) => file.id === receipt.fileId);
      if (
        listed === undefined ||
        listed.size !== receipt.storedSize ||
        listed.encrypted !== receipt.encrypted ||
        listed.currentVersionId !== (receipt.contentId || receipt.fileId)
      ) {
        throw copyRequired();
      }
      if (!receipt.encrypted) {
        const folder = listing.folder;
        if (folder !== null && (folder.encrypted || folder.effectivePrivacyLevel !== "standard")) throw copyRequired();
        if (listed.privacyLevel !== "standard") throw copyRequired();
        const hashes = await this.api.lookupHashes([receipt.sha256]);
        verification.attempts += 1;
        this.publish();
        const match = hashes.matches.find((candidate) => candidate.sha256 === receipt.sha256);
        if (!match?.files.some((candidate) => candidate.id === receipt.fileId)) throw copyRequired();
      }
      verification.phase = "hashing";
      this.publish();
      const args: Record<string, unknown> = { path: receipt.path };
      if (activityId !== null) args.activityId = activityId;
      const fingerprint = await retryWhileDiskBusy(
        () => this.bridge.invoke<string>("assistant_fingerprint", args),
        signal,
      );
      if (fingerprint !== receipt.sha256) throw new ApiError(0, "assistant_file_changed");
    } finally {
      this.verifications.delete(verification.id);
      this.publish();
    }
  }

  // The assistant's view of one operation's transfers; the token changes
  // whenever anything of it advances.
  assistantProgress(operationId: string): AssistantProgress {
    const jobs = [...this.jobs.values()].filter((job) => job.assistantOperationId === operationId);
    const queuedIds = [...this.jobs.values()]
      .filter((job) => job.transfer.status === "queued")
      .map((job) => job.transfer.id);
    const verifications = [...this.verifications.values()].filter(
      (verification) => verification.operationId === operationId,
    );
    let bytesDone = 0;
    let bytesTotal = 0;
    let filesDone = 0;
    let active = verifications.some((verification) => verification.phase === "hashing");
    const parts: unknown[] = [];
    for (const job of jobs) {
      const item = job.transfer;
      const done = item.status === "done";
      if (done) filesDone += 1;
      bytesDone += done ? item.size : item.sent;
      bytesTotal += item.size;
      if ((item.status === "queued" || item.status === "active") && !job.controller.signal.aborted) active = true;
      parts.push({
        id: item.id,
        sent: item.sent,
        status: item.status,
        phase: item.phase ?? job.stage,
        progress: [...job.progress],
        queuePosition: queuedIds.indexOf(item.id),
        attempts: job.attempts,
      });
    }
    for (const verification of verifications) {
      if (verification.phase === "hashing" || verification.attempts > 0) {
        parts.push({ id: verification.id, phase: verification.phase, attempts: verification.attempts });
      }
    }
    return { filesDone, filesTotal: jobs.length, bytesDone, bytesTotal, active, token: JSON.stringify(parts) };
  }
}
