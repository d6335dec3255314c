// Dropped files and folders as batches: every path inspected, folders
// scanned and recreated in the cloud, names kept distinct within a batch,
// existing files asked about, queued uploads journalled in groups and handed
// to the upload pipeline. Interrupted work (unfinished uploads, folder
// preparations cut short) is found again at start and resumed or discarded.
// Touches: pure logic; the bridge only through ./native.
import { ApiError } from "../api/errors";
import { itemNameSchema } from "../api/fields";
import { folderSchema, type FileItem, type Folder, type Items } from "../api/responseSchemas";
import type { CreateFolderInput } from "../api/requestSchemas";
import { catalogue } from "../i18n/catalogue";
import {
  journalRecordId,
  nativeFailure,
  throwFirstFailure,
  transfersStopped,
  type BatchEntry,
  type TransferBatch,
  type TransferJob,
} from "./engine";
import { copyName } from "./names";
import {
  detailError,
  versionConflict,
  type ConflictChoice,
  type ConflictRequest,
  type UploadApi,
  type UploadFile,
  type UploadRecord,
} from "./uploads";
import { VersionEngine } from "./versions";

export interface BatchApi extends UploadApi {
  createFolder(input: CreateFolderInput): Promise<Folder>;
}

// What a batch was asked to do, kept in the journal while it is planned.
export interface ScanIntent {
  id: string;
  paths: string[];
  target: Folder | null;
  archive: boolean;
}

interface StatItem {
  path: string;
  name: string;
  size: number;
  isDir: boolean;
  error?: string;
}

interface ScanResult {
  files: { path: string; segments: string[]; size: number }[];
  folders: string[][];
  issues: { path: string; error: string }[];
}

type Resolver = (request: ConflictRequest, signal: AbortSignal) => Promise<ConflictChoice> | ConflictChoice;

export const batchLimits = {
  journalGroup: 200,
  yieldEvery: 100,
} as const;

// Failures that leave nothing to retry: the panel shows the reason.
const skippedCodes = new Set(["macos_package", "symlink_upload", "unsupported_file_type", "upload_invalid_name"]);

const failure = (code: string) => new ApiError(0, code);

function codeOf(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (error instanceof ApiError) return error.code;
  return undefined;
}

const isValidName = (name: string) => itemNameSchema.safeParse(name).success;

// A file waiting for its journal group.
interface PendingFile {
  file: UploadFile;
  folder: Folder | null;
  entry: BatchEntry;
  retry: () => Promise<unknown>;
}

// The state of one batch while it is planned.
interface Plan {
  batch: TransferBatch;
  target: Folder | null;
  archive: boolean;
  signal: AbortSignal;
  // Names used per destination folder (folder id; "" for the top level), NFC.
  usedNames: Map<string, Set<string>>;
  pending: PendingFile[];
  jobs: TransferJob[];
  // Local files, by destination folder, that a journal record already
  // uploads (the retry of a planning cut short skips them).
  held: Set<string>;
}

// The cloud folders of one scanned local folder, by their path of local names.
interface FolderTree {
  resolved: Map<string, Promise<Folder | null>>;
  failures: Map<string, unknown>;
}

const folderKey = (folder: Folder | null) => folder?.id ?? "";
const heldKey = (folderId: string | null | undefined, path: string) => `${folderId ?? ""}\n${path}`;
const pathKey = (segments: string[]) => JSON.stringify(segments);

export class BatchEngine extends VersionEngine {
  declare readonly api: BatchApi;
  readonly batchControllers = new Map<string, AbortController>();
  // Batches that hold a folder, until all their jobs have finished.
  readonly folderBatches = new Set<string>();
  readonly preparationRetries = new Map<string, () => Promise<unknown>>();
  readonly retryingEntries = new Set<string>();
  readonly scans = new Map<string, ScanIntent>();
  recovering = false;

  // Plans the paths as one batch; settles when the planning has ended (the
  // uploads run on).
  async enqueuePaths(paths: string[], target: Folder | null, archive = false, skipJournalled = false): Promise<void> {
    if (this.disposed) throw transfersStopped();
    const batch: TransferBatch = { id: crypto.randomUUID(), preparing: true, entries: [], total: paths.length, direction: "upload" };
    const controller = new AbortController();
    this.batches.set(batch.id, batch);
    this.batchControllers.set(batch.id, controller);
    this.preparations.add(controller);
    this.publish();
    const plan: Plan = {
      batch,
      target,
      archive,
      signal: controller.signal,
      usedNames: new Map(),
      pending: [],
      jobs: [],
      held: new Set(),
    };
    let began = false;
    try {
      await this.withWork(() =>
        this.preparationQueue.run(async () => {
          began = true;
          try {
            if (skipJournalled) plan.held = await this.journalledFiles();
            await this.planBatch(plan, paths);
          } catch (error) {
            for (const path of paths) this.addFailure(plan, path, error, () => this.enqueuePaths([path], target, archive));
          }
        }),
      );
    } catch (error) {
      if (!began) {
        this.addFailure(plan, paths.join(", "), error, () => this.enqueuePaths(paths, target, archive));
      }
    } finally {
      batch.preparing = false;
      this.batchControllers.delete(batch.id);
      this.preparations.delete(controller);
      this.publish();
    }
    void Promise.all(plan.jobs.map((job) => job.finished)).then(() => {
      this.folderBatches.delete(batch.id);
      this.batchFinished?.(batch);
      this.publish();
    });
  }

  private async planBatch(plan: Plan, paths: string[]): Promise<void> {
    const { batch, target, archive } = plan;
    const userId = this.userId;
    if (userId !== null) {
      const intent: ScanIntent = { id: batch.id, paths, target, archive };
      await this.bridge.invoke("upload_journal_scan", { userId, id: batch.id, intent });
    }
    if (target?.encrypted) await this.requireKey(plan.signal);
    for (const path of paths) {
      if (this.disposed) {
        this.addFailure(plan, path, transfersStopped(), () => this.enqueuePaths([path], target, archive));
        continue;
      }
      await this.planPath(plan, path, target);
    }
    await this.writeGroup(plan);
    if (userId !== null && !this.disposed) {
      await this.bridge.invoke("upload_journal_scan", { userId, id: batch.id, intent: null });
    }
    try {
      await this.requestRefresh();
    } catch (cause) {
      batch.error = detailError(catalogue().errorDetails.refresh, cause);
    }
  }

  private async planPath(plan: Plan, path: string, folder: Folder | null): Promise<void> {
    const retry = () => this.enqueuePaths([path], folder, plan.archive);
    let items: StatItem[];
    try {
      items = await this.bridge.invoke<StatItem[]>("stat_paths", { paths: [path] });
    } catch (error) {
      this.addFailure(plan, path, nativeFailure(error), retry);
      return;
    }
    plan.batch.total += items.length - 1;
    for (const item of items) {
      if (item.error !== undefined) this.addFailure(plan, item.path, item.error, retry);
      else if (item.isDir) await this.scanFolder(plan, item, folder);
      else {
        try {
          await this.planFile(plan, { path: item.path, name: item.name, size: item.size }, folder, retry);
        } catch (error) {
          this.addFailure(plan, item.path, error, retry);
        }
      }
    }
  }

  // A failed or skipped entry; a failed one keeps its retry.
  private addFailure(plan: Plan, path: string, error: unknown, retry: () => Promise<unknown>): void {
    const code = codeOf(error);
    const entry: BatchEntry = { id: crypto.randomUUID(), path, status: "failed", error };
    if (code !== undefined && skippedCodes.has(code)) entry.status = "skipped";
    else {
      entry.retryable = true;
      this.preparationRetries.set(entry.id, retry);
    }
    plan.batch.entries.push(entry);
    this.publish();
  }

  // Name keeping.

  private namesOf(plan: Plan, folder: Folder | null): Set<string> {
    const key = folderKey(folder);
    let names = plan.usedNames.get(key);
    if (names === undefined) {
      names = new Set();
      plan.usedNames.set(key, names);
    }
    return names;
  }

  // The NFC name, or its first free numbered name, now taken in the folder.
  private takeName(plan: Plan, folder: Folder | null, name: string): string {
    const names = this.namesOf(plan, folder);
    const wanted = name.normalize("NFC");
    let chosen = wanted;
    for (let n = 2; names.has(chosen); n += 1) chosen = copyName(wanted, n);
    names.add(chosen);
    return chosen;
  }

  // Files.

  private async planFile(plan: Plan, file: UploadFile, folder: Folder | null, retry: () => Promise<unknown>) {
    const { batch, signal } = plan;
    if (!isValidName(file.name)) throw failure("upload_invalid_name");
    if (signal.aborted) throw signal.reason;
    if (plan.held.has(heldKey(folder?.id, file.path))) {
      // Its upload was journalled before the planning was cut short and is
      // resumed (or discarded) from there: planning it again would store it twice.
      batch.entries.push({ id: crypto.randomUUID(), path: file.path, status: "skipped" });
      this.publish();
      return;
    }
    const listing = await this.api.items(folder?.id ?? null);
    const wanted = file.name.normalize("NFC");
    const existing = listing.files.find((item) => item.name.normalize("NFC") === wanted);
    if (existing !== undefined) {
      const choice = await this.askAtPlanning(plan, file, existing, listing.folder);
      if (signal.aborted) throw signal.reason;
      if (choice === "skip") {
        batch.entries.push({ id: crypto.randomUUID(), path: file.path, status: "skipped" });
        this.publish();
        return;
      }
      if (choice === "new-version") {
        await this.planNewVersion(plan, file, existing, folder);
        return;
      }
      const names = this.namesOf(plan, folder);
      for (const item of [...listing.files, ...listing.folders]) names.add(item.name.normalize("NFC"));
    }
    const chosen = this.takeName(plan, folder, file.name);
    if (!isValidName(chosen)) throw failure("upload_invalid_name");
    const entry: BatchEntry = { id: crypto.randomUUID(), path: file.path, status: "accepted" };
    if (chosen !== file.name) entry.destination = chosen;
    const named = { ...file, name: chosen };
    if (this.userId === null) {
      batch.entries.push(entry);
      await this.startUpload(plan, named, folder, entry, null);
      return;
    }
    plan.pending.push({ file: named, folder, entry, retry });
    if (plan.pending.length >= batchLimits.journalGroup) await this.writeGroup(plan);
  }

  private async askAtPlanning(plan: Plan, file: UploadFile, existing: FileItem, folder: Items["folder"]) {
    const resolver = this.conflictResolver as unknown as Resolver | null;
    if (resolver === null) return "new-version";
    const request: ConflictRequest = {
      file: existing,
      path: file.path,
      name: file.name,
      folder,
      batchId: plan.batch.id,
      isFolderBatch: plan.batch.containsFolder ?? false,
      signal: plan.signal,
    };
    return resolver(request, plan.signal);
  }

  // The local file as a new version of the existing one (journalled on its own when it starts).
  private async planNewVersion(plan: Plan, file: UploadFile, existing: FileItem, folder: Folder | null) {
    const encrypted = existing.encrypted || (folder?.encrypted ?? false);
    const entry: BatchEntry = { id: crypto.randomUUID(), path: file.path, status: "accepted" };
    plan.batch.entries.push(entry);
    const job = await this.upload(
      { ...file, name: existing.name },
      {
        folderId: folder?.id ?? null,
        archive: plan.archive,
        encrypted,
        batch: plan.batch,
        entry,
        versionIntent: {
          fileId: existing.id,
          expectedCurrentVersionId: existing.currentVersionId,
          requestId: crypto.randomUUID(),
          processingAllowed: !encrypted && existing.privacyLevel === "standard",
        },
      },
    ).catch((error: unknown) => {
      entry.status = "failed";
      entry.error = error;
      return null;
    });
    if (job !== null) plan.jobs.push(job);
    this.publish();
  }

  private async startUpload(
    plan: Plan,
    file: UploadFile,
    folder: Folder | null,
    entry: BatchEntry,
    record: UploadRecord | null,
  ): Promise<void> {
    try {
      const job = await this.upload(file, {
        folderId: folder?.id ?? null,
        archive: plan.archive,
        encrypted: folder?.encrypted ?? false,
        batch: plan.batch,
        entry,
        record,
      });
      plan.jobs.push(job);
    } catch (error) {
      entry.status = "failed";
      entry.error = error;
    }
    this.publish();
  }

  // Journals the pending files in one write and starts their uploads; a
  // failed write fails only the files of its group.
  private async writeGroup(plan: Plan): Promise<void> {
    const group = plan.pending.splice(0);
    const userId = this.userId;
    if (group.length === 0 || userId === null) return;
    let records: UploadRecord[];
    try {
      records = await this.bridge.invoke<UploadRecord[]>("upload_journal_enqueue_batch", {
        userId,
        inputs: group.map(({ file, folder }) => {
          const input: Record<string, unknown> = {
            path: file.path,
            name: file.name,
            archive: plan.archive,
            encrypted: folder?.encrypted ?? false,
          };
          if (folder !== null) input.folderId = folder.id;
          return input;
        }),
      });
      if (!Array.isArray(records) || records.length !== group.length) throw failure("upload_journal_failed");
    } catch (error) {
      for (const pending of group) this.addFailure(plan, pending.file.path, nativeFailure(error), pending.retry);
      return;
    }
    for (const [index, pending] of group.entries()) {
      plan.batch.entries.push(pending.entry);
      await this.startUpload(plan, pending.file, pending.folder, pending.entry, records[index]!);
    }
  }

  // Folders.

  private async scanFolder(plan: Plan, root: StatItem, parent: Folder | null): Promise<void> {
    const { batch, archive } = plan;
    batch.containsFolder = true;
    this.folderBatches.add(batch.id);
    let scan: ScanResult;
    try {
      scan = await this.bridge.invoke<ScanResult>("scan_directory", { path: root.path });
    } catch (error) {
      this.addFailure(plan, root.path, nativeFailure(error), () => this.enqueuePaths([root.path], parent, archive));
      return;
    }
    batch.total += scan.files.length + scan.folders.length + scan.issues.length;
    this.publish();
    const tree: FolderTree = { resolved: new Map(), failures: new Map() };
    const cloudPath = (segments: string[]) => [root.name, ...segments];
    const resolve = (segments: string[]) => this.resolveFolder(plan, tree, parent, segments);
    const resolveAgain = (segments: string[]) => {
      tree.failures.clear();
      return resolve(segments);
    };
    // Plans a local path again, as a new batch, into the folder resolved anew.
    const retryInto = (segments: string[], path: string) => async () =>
      this.enqueuePaths([path], await resolveAgain(segments), archive);
    const folderOfLocal = (path: string) => {
      const relative = path.startsWith(`${root.path}/`) ? path.slice(root.path.length + 1).split("/") : [];
      return cloudPath(relative.slice(0, -1));
    };

    const handled = new Set<string>();
    try {
      for (const issue of scan.issues) {
        handled.add(issue.path);
        this.addFailure(plan, issue.path, issue.error, retryInto(folderOfLocal(issue.path), issue.path));
      }
      for (const segments of [[], ...scan.folders]) {
        if (plan.signal.aborted) throw plan.signal.reason;
        const names = cloudPath(segments);
        const localPath = [root.path, ...segments].join("/");
        try {
          await resolve(names);
        } catch (error) {
          if (plan.signal.aborted) throw error;
          this.addFailure(plan, localPath, error, retryInto(names.slice(0, -1), localPath));
        }
      }
      for (const [index, file] of scan.files.entries()) {
        if (plan.signal.aborted) throw plan.signal.reason;
        if ((index + 1) % batchLimits.yieldEvery === 0) await this.bridge.invoke("transfer_yield", {}).catch(() => {});
        const folderNames = cloudPath(file.segments.slice(0, -1));
        const retry = retryInto(folderNames, file.path);
        handled.add(file.path);
        try {
          const name = file.segments.at(-1) ?? "";
          if (name === "") throw failure("invalid_file_name");
          const folder = await resolve(folderNames);
          await this.planFile(plan, { path: file.path, name, size: file.size }, folder, retry);
        } catch (error) {
          if (plan.signal.aborted) throw error;
          this.addFailure(plan, file.path, error, retry);
        }
      }
    } catch (interrupted) {
      const files = scan.files.filter((file) => !handled.has(file.path));
      for (const file of files) {
        this.addFailure(plan, file.path, interrupted, retryInto(cloudPath(file.segments.slice(0, -1)), file.path));
      }
    }
  }

  // The cloud folder for a path of local names below the parent: reused
  // when the parent holds one of the chosen name, else created. Each path is
  // resolved once per scan; a failure is remembered and asked again throws
  // it without new requests.
  private resolveFolder(plan: Plan, tree: FolderTree, parent: Folder | null, segments: string[]): Promise<Folder | null> {
    if (segments.length === 0) return Promise.resolve(parent);
    const key = pathKey(segments);
    if (tree.failures.has(key)) return Promise.reject(tree.failures.get(key));
    let found = tree.resolved.get(key);
    if (found === undefined) {
      found = this.resolveOne(plan, tree, parent, segments);
      tree.resolved.set(key, found);
      found.catch((error: unknown) => {
        tree.failures.set(key, error);
        tree.resolved.delete(key);
      });
    }
    return found;
  }

  private async resolveOne(plan: Plan, tree: FolderTree, root: Folder | null, segments: string[]): Promise<Folder> {
    const container = await this.resolveFolder(plan, tree, root, segments.slice(0, -1));
    const name = segments.at(-1)!;
    if (name === "") throw failure("invalid_folder_name");
    const chosen = this.takeName(plan, container, name);
    try {
      if (!isValidName(chosen)) throw failure("upload_invalid_name");
      if (plan.signal.aborted) throw plan.signal.reason;
      const folder = await this.findOrCreateFolder(container, chosen);
      if (folder.encrypted) await this.requireKey(plan.signal);
      const entry: BatchEntry = { id: crypto.randomUUID(), path: segments.join("/"), status: "done", directory: true };
      if (chosen !== name) entry.destination = chosen;
      plan.batch.entries.push(entry);
      this.publish();
      return folder;
    } catch (error) {
      this.namesOf(plan, container).delete(chosen);
      throw error;
    }
  }

  private async findOrCreateFolder(parent: Folder | null, name: string): Promise<Folder> {
    const listed = async () => (await this.api.items(parent?.id ?? null)).folders.find((folder) => folder.name === name);
    const existing = await listed();
    if (existing !== undefined) return existing;
    const input: CreateFolderInput = { name };
    if (parent !== null) input.parentId = parent.id;
    try {
      return await this.api.createFolder(input);
    } catch (error) {
      if (codeOf(error) !== "name_conflict") throw error;
      const raced = await listed();
      if (raced === undefined) throw error;
      return raced;
    }
  }

  // Journal at start.

  async loadJournal(): Promise<void> {
    const userId = this.userId;
    if (userId === null) return;
    const records = await this.bridge.invoke<UploadRecord[]>("upload_journal_list", { userId });
    const intents = await this.bridge.invoke<ScanIntent[]>("upload_journal_scans", { userId });
    this.unfinished = Array.isArray(records) ? records : [];
    for (const intent of Array.isArray(intents) ? intents : []) this.showInterrupted(intent);
    this.publish();
  }

  // The local files the journal's records upload, keyed by their destination folder.
  private async journalledFiles(): Promise<Set<string>> {
    const userId = this.userId;
    if (userId === null) return new Set();
    const records = await this.bridge.invoke<UploadRecord[]>("upload_journal_list", { userId });
    return new Set((Array.isArray(records) ? records : []).map((record) => heldKey(record.folderId, record.path)));
  }

  // A planning cut short: one failed batch whose retry plans it again and hides it.
  private showInterrupted(intent: ScanIntent): void {
    const target = folderSchema.nullable().safeParse(intent.target ?? null);
    const entry: BatchEntry = {
      id: crypto.randomUUID(),
      path: intent.paths.join(", "),
      status: "failed",
      error: failure("upload_scan_incomplete"),
      retryable: target.success,
    };
    this.scans.set(intent.id, intent);
    this.batches.set(intent.id, { id: intent.id, preparing: false, entries: [entry], total: intent.paths.length, direction: "upload" });
    if (!target.success) return;
    this.preparationRetries.set(entry.id, async () => {
      await this.enqueuePaths(intent.paths, target.data, intent.archive, true);
      if (!this.disposed) await this.dismissBatch(intent.id);
    });
  }

  async recoverUploads(resume: boolean): Promise<void> {
    if (this.recovering) return;
    this.recovering = true;
    try {
      await this.withWork(() => (resume ? this.resumeAll() : this.discardAll()));
    } finally {
      this.recovering = false;
      this.publish();
    }
  }

  private async resumeAll(): Promise<void> {
    for (const record of [...this.unfinished] as UploadRecord[]) await this.resumeOne(record);
  }

  // Resumes one record as a batch of its own. When the staged version it uploads
  // cannot be staged again (the network failed, say), the record stays listed
  // and the entry offers to try again.
  private async resumeOne(record: UploadRecord): Promise<void> {
    const entry: BatchEntry = { id: crypto.randomUUID(), path: record.path, status: "accepted" };
    const batch: TransferBatch = { id: crypto.randomUUID(), preparing: false, entries: [entry], total: 1, direction: "upload" };
    this.batches.set(batch.id, batch);
    this.publish();
    let resumed: UploadRecord;
    try {
      resumed = await this.restageIfNeeded(record);
    } catch (error) {
      entry.status = "failed";
      entry.error = error;
      entry.retryable = true;
      this.preparationRetries.set(entry.id, async () => {
        if (!this.unfinished.includes(record)) return;
        await this.dismissBatch(batch.id);
        await this.resumeOne(record);
      });
      this.publish();
      return;
    }
    try {
      await this.upload(
        { path: resumed.path, name: resumed.name, size: resumed.identity.size },
        { folderId: resumed.folderId ?? null, archive: resumed.archive, encrypted: resumed.upload.encrypted, batch, entry, record: resumed },
      );
    } catch (error) {
      if (codeOf(error) === "upload_invalid_name") {
        entry.status = "skipped";
        if (record.queued) await this.saveJournal(record, true).catch(() => {});
      } else entry.status = "failed";
      entry.error = error;
    }
    const id = journalRecordId(record);
    this.unfinished = this.unfinished.filter((other) => journalRecordId(other) !== id);
    this.publish();
  }

  // A staged old version not yet encrypted is staged again unless the service already holds the upload.
  private async restageIfNeeded(record: UploadRecord): Promise<UploadRecord> {
    if (!record.ownedVersionSource || record.wrappedKey !== undefined) return record;
    const intent = record.versionIntent;
    if (intent?.sourceVersionId === undefined) throw versionConflict();
    if (!record.queued && (await this.recordState(record)).status === "ready") return record;
    const staged = await this.prepareRestoreSource(
      intent.fileId,
      intent.sourceVersionId,
      record.name,
      record.identity.size,
      null,
      null,
      null,
    );
    const restaged: UploadRecord = {
      ...record,
      path: staged.path,
      identity: staged.identity,
      sourcePath: staged.path,
      sourceIdentity: staged.identity,
    };
    await this.saveJournal(restaged);
    if (record.path !== staged.path) await this.bridge.invoke("discard_version_source", { path: record.path });
    return restaged;
  }

  private async discardAll(): Promise<void> {
    const records = [...this.unfinished] as UploadRecord[];
    for (const record of records) {
      const { fileId, contentId } = record.upload;
      if (!record.queued && contentId !== undefined) {
        const state = await this.recordState(record).catch((error: unknown) => {
          if (error instanceof ApiError && error.status === 404) return null;
          throw error;
        });
        if (state !== null && state.status !== "ready") await this.abortUpload(fileId, contentId);
      }
      if (record.sourcePath !== record.path) await this.bridge.invoke("discard_temp", { path: record.sourcePath });
      if (record.ownedVersionSource) await this.bridge.invoke("discard_version_source", { path: record.path });
    }
    if (records.length > 0) {
      await this.bridge.invoke("upload_journal_remove_batch", { userId: this.userId, ids: records.map(journalRecordId) });
    }
    this.unfinished = [];
  }

  async retryPreparation(entryId: string): Promise<void> {
    const retry = this.preparationRetries.get(entryId);
    if (retry === undefined || this.retryingEntries.has(entryId)) return;
    this.retryingEntries.add(entryId);
    this.publish();
    try {
      await this.withWork(retry);
    } finally {
      this.retryingEntries.delete(entryId);
      this.publish();
    }
  }

  // Hides a batch that has nothing left to run, with what its jobs still hold.
  async dismissBatch(batchId: string): Promise<void> {
    const batch = this.batches.get(batchId);
    if (batch === undefined || batch.preparing || batch.entries.some((entry) => entry.status === "accepted")) return;
    const userId = this.userId;
    if (this.scans.has(batchId) && userId !== null) {
      await this.bridge.invoke("upload_journal_scan", { userId, id: batchId, intent: null });
    }
    this.scans.delete(batchId);
    const jobs = batch.entries.flatMap((entry) => {
      const job = entry.transferId === undefined ? undefined : this.jobs.get(entry.transferId);
      return job === undefined ? [] : [job];
    });
    const queued = jobs.flatMap((job) => (job.queuedRecord === undefined ? [] : [job.queuedRecord]));
    if (queued.length > 0 && userId !== null) {
      await this.withWork(() =>
        this.bridge.invoke("upload_journal_remove_batch", { userId, ids: queued.map(journalRecordId) }),
      );
      for (const job of jobs) delete job.queuedRecord;
    }
    const discards = jobs.map(async (job) => {
      const owned = job.ownedSourcePath;
      if (owned !== undefined) await this.bridge.invoke("discard_version_source", { path: owned });
      delete job.ownedSourcePath;
    });
    const results = await Promise.allSettled(discards);
    for (const job of jobs) {
      this.uploadRuns.delete(job.transfer.id);
      this.forget(job);
    }
    for (const entry of batch.entries) this.preparationRetries.delete(entry.id);
    this.batches.delete(batchId);
    this.publish();
    throwFirstFailure(results);
  }
}
