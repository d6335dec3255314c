// The assistant's tool executor on the page: reads answer at once, every
// action becomes an approval-card item, and an approved item runs only while
// what it acts on is as the card showed it.
// Touches: pure logic (the native, service and transfer calls it is given).
import { catalogue } from "../../i18n";
import { baseName, joinPath, parentPath } from "../../kit/paths";
import type { AssistantReceipt } from "../../transfers/uploads";
import type { KnownFile } from "../../transfers/versions";
import type { DiskBusyOptions } from "../diskBusy";
import { AssistantError, AssistantPartialAction } from "../errors";
import { ConcurrencyLimiter } from "../../transfers/limiter";
import type { ToolCall } from "../contract/tools";
import { isItemApproved, type Decision, type PreparedItem } from "../loop/plan";
import type { ExecutionContext, ExecutionResult } from "../loop/toolLoop";
import { CloudActions, type CloudDependencies } from "./cloud";
import { executeCloudRenames, prepareCloudRenames } from "./cloudRenames";
import { undoJournalEntry } from "../history/undo";
import { LocalContentReader, type PrivacyLookup } from "./contentReader";
import { folderCreationPlan, uploadTarget, type CloudFolderApi, type FolderCreationPlan } from "./cloudTarget";
import { NativeInvoker, joinSignals } from "./invoker";
import { LocalFiles, TurnState, withoutStamp, type Listing, type LocalItem } from "./local";
import { executeMetadata, prepareDescriptions, prepareTags, undoDescription, type MetadataHost } from "./metadata";
import type { NativeCall } from "./native";
import { extensionChangeNeedsApproval, validItemName } from "./names";
import { translate } from "./paths";
import { executeVersionChange, executeVersionDownload, prepareVersionChange, prepareVersionDownload, type VersionHost } from "./versions";
import { executeLocalRenames, prepareLocalRenames } from "./renames";
import { executeUpload, prepareUpload, type UploadSnapshot } from "./uploads";

export interface SearchHit {
  type: "file" | "folder";
  path: string;
  file?: { id: string; name: string; encrypted: boolean; privacyLevel: string } & Record<string, unknown>;
  folder?: { id: string; name: string; encrypted: boolean; privacyLevel: string; effectivePrivacyLevel: string } & Record<
    string,
    unknown
  >;
}

export interface CloudFile {
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
}

export interface RuntimeApi extends CloudFolderApi {
  search(text: string, folderId?: string | null): Promise<{ results: SearchHit[] }>;
  fileState(fileId: string): Promise<{ file: CloudFile; folderId: string | null; deleted: boolean }>;
}

export interface AssistantTransfers {
  uploadAssistant(
    local: { path: string; name: string; size: number },
    folder: { id: string; encrypted: boolean } | null,
    signal: AbortSignal | null,
    operationId: string | null,
    activityId: string | null,
  ): Promise<AssistantReceipt>;
  verifyAssistantCopy(
    receipt: AssistantReceipt,
    operationId: string | null,
    activityId: string | null,
    signal: AbortSignal | null,
  ): Promise<void>;
  download(
    file: { id: string; name: string; size: number; encrypted?: boolean },
    location: string,
    signal: AbortSignal | null,
    operationId: string | null,
    activityId: string | null,
    versionId?: string | null,
  ): Promise<string | undefined>;
  uploadAssistantVersion(
    file: KnownFile,
    path: string,
    signal: AbortSignal | null,
    operationId: string | null,
    activityId: string | null,
  ): Promise<VersionChange>;
  restoreVersion(
    file: KnownFile,
    version: { id: string; fileId: string; size: number; privacyLevel: string },
    signal?: AbortSignal | null,
    operationId?: string | null,
    activityId?: string | null,
  ): Promise<VersionChange>;
}

export interface VersionChange {
  status: string;
  file: { id: string; name: string; currentVersionId: string; versionCount: number; privacyLevel?: string };
  receipt?: AssistantReceipt;
}

export interface RuntimeDependencies {
  native: NativeCall;
  api: RuntimeApi;
  transfers: AssistantTransfers;
  userId: string;
  privacyOf: PrivacyLookup;
  // The cloud and account actions; without them those tools answer "not_available".
  cloud?: CloudDependencies;
  descriptions?: MetadataHost["descriptions"];
  busy?: DiskBusyOptions;
}

interface Instance {
  activityId?: string;
  activate?: () => Promise<void>;
  signal?: AbortSignal;
}

interface LocalSnapshot {
  item?: LocalItem;
  file?: CloudFile;
  directory?: LocalItem | { plannedDirectory: string };
  dependencies: string[];
  name?: string;
}

const maxSearchHits = 50;
// The key a restoring download keeps beside its input: the original's name.
export const downloadTargetName = "downloadTargetName";
const helperRefused = new Set(["read_local_text", "list_versions", "get_inbox", "list_sessions", "list_upload_requests", "list_shares"]);
const findFilters = ["nameContains", "extensions", "minSize", "maxSize", "modifiedBefore", "modifiedAfter"];

const isStandard = (hit: { encrypted: boolean; privacyLevel: string; effectivePrivacyLevel?: string }) =>
  !hit.encrypted && hit.privacyLevel === "standard" && (hit.effectivePrivacyLevel ?? "standard") === "standard";

// A search hit as the model may see it: non-standard items by name only.
function modelHit(hit: SearchHit): unknown {
  const item = hit.type === "file" ? hit.file! : hit.folder!;
  return isStandard(item) ? hit : { id: item.id, name: item.name, kind: hit.type };
}

const notAvailable = () => new AssistantError("not_available");

export class ToolRuntime implements MetadataHost {
  copies = new Map<string, AssistantReceipt>();
  readonly native: NativeInvoker;
  readonly local: LocalFiles;
  // Cloud folder work of uploads, and whole project uploads, one at a time.
  readonly folderQueue = new ConcurrencyLimiter(1);
  readonly projectQueue = new ConcurrencyLimiter(1);
  private state = new TurnState();
  private reader: LocalContentReader | null = null;
  readonly createdCloudFolders = new Map<string, Awaited<ReturnType<CloudFolderApi["createFolder"]>>>();

  constructor(
    readonly deps: RuntimeDependencies,
    private readonly instance: Instance = {},
  ) {
    this.native = new NativeInvoker(deps.native, { ...instance, busy: deps.busy });
    this.local = new LocalFiles(this.native, () => this.state);
    this.cloud = deps.cloud === undefined ? null : new CloudActions(deps.cloud, this.native, () => this.state.cloudIndex, this.createdCloudFolders);
  }

  private readonly cloud: CloudActions | null;

  private versionHost(): VersionHost {
    this.cloudActions();
    return { native: this.native, copies: this.copies, local: this.local, transfers: this.deps.transfers, cloud: this.deps.cloud!, ...(this.native.activityId !== undefined ? { activityId: this.native.activityId } : {}) };
  }

  private cloudActions(): CloudActions {
    if (this.cloud === null) throw notAvailable();
    return this.cloud;
  }

  get descriptions(): MetadataHost["descriptions"] {
    return this.deps.descriptions;
  }

  async undoDescription(id: string): Promise<void> {
    return undoDescription(this, id);
  }

  // One journal entry undone by whoever keeps it: the client journals by
  // their prefixes, anything else by the native journal.
  undoEntry(id: string, signal: AbortSignal): Promise<void> {
    return undoJournalEntry(
      id,
      {
        description: (entry) => this.undoDescription(entry),
        inbox: (entry) => this.undoInbox(entry),
        uploadRequest: (entry) => this.undoUploadRequest(entry),
        share: (entry) => this.undoShare(entry),
        native: async (entry, inner) => {
          await this.native.invoke("assistant_undo", { id: entry }, joinSignals(inner, this.instance.signal));
        },
      },
      signal,
    );
  }

  async undoShare(id: string): Promise<void> {
    return this.cloudActions().undoShare(id);
  }

  async undoUploadRequest(id: string): Promise<void> {
    return this.cloudActions().undoUploadRequest(id);
  }

  async undoInbox(id: string): Promise<void> {
    return this.cloudActions().undoInbox(id);
  }

  turn(): TurnState {
    return this.state;
  }

  beginTurn(): void {
    this.state = new TurnState();
  }

  fork(activityId: string, activate: () => Promise<void>, signal: AbortSignal): ToolRuntime {
    const forked = new ToolRuntime(this.deps, { activityId, activate, signal });
    forked.copies = new Map(this.copies);
    return forked;
  }

  clear(): void {
    this.copies.clear();
    this.beginTurn();
  }

  dropCopy(path: string): void {
    this.copies.delete(path);
  }

  // A call left for the next round, its paths carried past this round's renames.
  remapRemaining(action: ToolCall): ToolCall {
    const input: Record<string, unknown> = { ...action.input };
    for (const key of ["path", "sourcePath", "destinationPath", "parent"]) {
      if (typeof input[key] === "string") input[key] = translate(input[key], this.state.aliases);
    }
    if (Array.isArray(input.items)) {
      input.items = (input.items as Record<string, unknown>[]).map((row) =>
        typeof row.path === "string" ? { ...row, path: translate(row.path, this.state.aliases) } : row,
      );
    }
    return { ...action, input };
  }

  // Reads: answered at once. A scope marks a research helper's read.
  async read(call: ToolCall, signal: AbortSignal, scope?: string[]): Promise<unknown> {
    const joined = joinSignals(signal, this.instance.signal);
    const helper = scope !== undefined ? { scope } : {};
    if (scope !== undefined && helperRefused.has(call.name)) throw new AssistantError("assistant_helper_read_only");
    switch (call.name) {
      case "stat_local": {
        const item = await this.native.invoke<LocalItem>("assistant_stat", { path: call.input.path, descend: false, summary: false, ...helper }, joined);
        return withoutStamp(item);
      }
      case "list_local":
      case "find_local": {
        const cursor = typeof call.input.cursor === "string" && call.input.cursor !== "" ? Number(call.input.cursor) : 0;
        const filters = call.name === "find_local" ? Object.fromEntries(findFilters.map((key) => [key, call.input[key]])) : {};
        const listing = await this.native.invoke<Listing>(
          "assistant_list",
          { ...helper, path: call.input.path, recursive: call.name === "find_local", cursor, filters },
          joined,
        );
        return { ...listing, items: listing.items.map(withoutStamp) };
      }
      case "read_local_text":
        this.reader ??= new LocalContentReader(this.native, this.deps.privacyOf);
        return this.reader.read(call.input.path as string, joined);
      case "search_cloud": {
        const folderId = typeof call.input.folderId === "string" && call.input.folderId !== "" ? call.input.folderId : null;
        const found = await this.deps.api.search(call.input.query as string, folderId);
        return found.results.slice(0, maxSearchHits).map(modelHit);
      }
      case "get_inbox":
      case "list_sessions":
      case "list_upload_requests":
      case "list_shares":
      case "list_versions":
        return this.cloudActions().read(call);
      case "recent_changes":
        throw notAvailable();
      default:
        throw new AssistantError("invalid_request");
    }
  }

  async prepare(call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    const joined = joinSignals(signal, this.instance.signal);
    switch (call.name) {
      case "rename_local":
        return prepareLocalRenames(this, call, joined);
      case "rename_cloud":
        return prepareCloudRenames(this.cloudActions(), this.deps.cloud!.api, call);
      case "move_local":
        return this.prepareMove(call, joined);
      case "trash_local":
        return this.prepareTrash(call, joined);
      case "create_folder":
        if (call.input.location === "local") return this.prepareLocalFolder(call, joined);
        return this.prepareCloud(call, joined);
      case "upload":
        return prepareUpload(this, call, joined);
      case "download":
        return this.prepareDownload(call, joined);
      case "set_finder_tags":
        return prepareTags(this, call, joined);
      case "download_version":
        return prepareVersionDownload(this.versionHost(), call, joined);
      case "upload_version":
      case "restore_version":
        return prepareVersionChange(this.versionHost(), call, joined);
      case "set_descriptions":
        return prepareDescriptions(this, call, joined);
      case "set_description":
        return prepareDescriptions(this, { ...call, input: { items: [call.input] } }, joined);
      default:
        return this.prepareCloud(call, joined);
    }
  }

  async execute(item: PreparedItem, signal: AbortSignal, decision: Decision, context: ExecutionContext): Promise<ExecutionResult> {
    const joined = joinSignals(signal, this.instance.signal);
    if (item.action.name === "rename_local") return executeLocalRenames(this, item, decision, joined);
    if (item.action.name === "rename_cloud") return executeCloudRenames(this.cloudActions(), this.deps.cloud!.api, item, decision, joined);
    if (!isItemApproved(item, decision)) throw new AssistantError("assistant_approval_required");
    switch (item.action.name) {
      case "move_local":
        return this.executeMove(item, joined);
      case "trash_local":
        return this.executeTrash(item, decision, joined, context);
      case "create_folder":
        if (item.action.input.location === "local") return this.executeLocalFolder(item, joined);
        return this.executeCloud(item, joined);
      case "upload":
        return executeUpload(this, item, item.snapshot as UploadSnapshot, decision, context, joined);
      case "download":
        return this.executeDownload(item, joined, context);
      case "set_finder_tags":
      case "set_descriptions":
      case "set_description":
        return executeMetadata(this, item, decision, joined);
      case "download_version":
        return executeVersionDownload(this.versionHost(), item, context, joined);
      case "upload_version":
      case "restore_version":
        return executeVersionChange(this.versionHost(), item, context, joined);
      default:
        return this.executeCloud(item, joined);
    }
  }

  private async prepareCloud(call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    const prepared = await this.cloudActions().prepare(call, signal);
    if (prepared === null) throw notAvailable();
    return prepared;
  }

  private async executeCloud(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const result = await this.cloudActions().execute(item, signal);
    if (result === null) throw notAvailable();
    return result;
  }

  private packageCheck(item: LocalItem): void {
    if (item.kind === "bundle" && item.packageConfirmed !== true) throw new AssistantError("assistant_package_unconfirmed");
  }

  private localItem(call: ToolCall, item: LocalItem, destination: string, snapshot: LocalSnapshot): PreparedItem {
    const folderInfo =
      item.kind === "file"
        ? undefined
        : {
            name: item.name,
            cloud: false,
            fileCount: item.fileCount ?? 0,
            limited: item.summaryLimited === true,
            sizeUnknown: item.kind === "bundle" || item.sizeUnknown === true,
            ...(item.summaryReason !== undefined ? { reason: item.summaryReason } : {}),
          };
    return {
      action: call,
      label: item.path,
      destination,
      sourceFolder: parentPath(item.path),
      size: item.size,
      verified: false,
      project: item.project === true,
      ...(folderInfo !== undefined ? { folderInfo } : {}),
      snapshot,
    };
  }

  private async prepareMove(call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    const item = await this.local.prepare(call.input.sourcePath as string, signal);
    this.packageCheck(item);
    const directory = await this.local.prepareDirectory(call.input.destinationPath as string, signal);
    const directoryPath = "plannedDirectory" in directory ? directory.plannedDirectory : directory.path;
    const dependencies = this.local.dependencies([item.path, directoryPath]);
    return this.localItem(call, item, directoryPath, { item, directory, dependencies });
  }

  private async prepareTrash(call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    const item = await this.local.prepare(call.input.path as string, signal);
    if (item.kind === "folder") throw new AssistantError("assistant_folder_trash_denied");
    this.packageCheck(item);
    const receipt = this.copies.get(item.path);
    if (receipt !== undefined) await this.deps.transfers.verifyAssistantCopy(receipt, null, this.native.activityId ?? null, signal);
    const prepared = this.localItem(call, item, catalogue().assistant.macTrash, {
      item,
      dependencies: this.local.dependencies([item.path]),
    });
    prepared.verified = receipt !== undefined;
    return prepared;
  }

  private async prepareLocalFolder(call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    const name = (call.input.name as string).normalize("NFC");
    if (!validItemName(name, true)) throw new AssistantError("invalid_name");
    const directory = await this.local.prepareDirectory(call.input.parent as string, signal);
    const parent = "plannedDirectory" in directory ? directory.plannedDirectory : directory.path;
    const path = joinPath(parent, name);
    if (this.state.plannedDirectories.has(path)) throw new AssistantError("destination_exists");
    this.state.plannedDirectories.set(path, { actionId: call.id });
    return {
      action: call,
      label: path,
      destination: parent,
      size: 0,
      verified: false,
      folderInfo: { name, cloud: false, fileCount: 0 },
      snapshot: { directory, dependencies: this.local.dependencies([parent]), name } satisfies LocalSnapshot,
    };
  }

  private async cloudFile(fileId: string): Promise<CloudFile> {
    const state = await this.deps.api.fileState(fileId);
    if (state.deleted) throw new AssistantError("not_found");
    return state.file;
  }

  // A cloud file into a local folder, under its own name or, when it restores
  // an original, under the original's name; the extension never changes.
  private async prepareDownload(call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
    const file = await this.cloudFile(call.input.fileId as string);
    const kept = call.input[downloadTargetName];
    const name = (typeof kept === "string" ? kept : file.name).normalize("NFC");
    if (!validItemName(name, true)) throw new AssistantError("invalid_name");
    if (extensionChangeNeedsApproval(file.name, name, false)) throw new AssistantError("assistant_extension_required");
    const directory = await this.local.prepareDirectory(call.input.destinationPath as string, signal);
    const path = "plannedDirectory" in directory ? directory.plannedDirectory : directory.path;
    return {
      action: call,
      label: name,
      destination: path,
      size: file.size,
      verified: false,
      snapshot: { file: { ...file }, directory, dependencies: this.local.dependencies([path]), name } satisfies LocalSnapshot,
    };
  }

  private async executeDownload(item: PreparedItem, signal: AbortSignal, context: ExecutionContext): Promise<ExecutionResult> {
    const snapshot = item.snapshot as LocalSnapshot;
    this.local.checkDependencies(snapshot.dependencies);
    const planned = snapshot.file!;
    const file = await this.cloudFile(planned.id);
    if (file.name !== planned.name || file.encrypted !== planned.encrypted || file.size !== planned.size) {
      throw new AssistantError("assistant_file_changed");
    }
    const directory = await this.local.directoryNow(snapshot.directory!, signal);
    const download = { id: file.id, name: snapshot.name!, size: file.size, encrypted: file.encrypted };
    const published = await this.deps.transfers.download(download, directory.path, signal, context.operationId, this.native.activityId ?? null);
    const path = published ?? joinPath(directory.path, snapshot.name!);
    return { value: { downloaded: snapshot.name, destination: directory.path, targets: [{ name: baseName(path), path }] } };
  }

  // One permitted change: a permit for the operation as the user saw it,
  // then its execution.
  async permitted(operation: Record<string, unknown>, expected: unknown, signal: AbortSignal) {
    const permit = await this.native.invoke<string>("assistant_permit", { operation, expected }, signal);
    return this.native.invoke<{ path: string; journalId?: string }>("assistant_execute", { permit }, signal);
  }

  private result(reply: { path: string; journalId?: string }, value: Record<string, unknown>): ExecutionResult {
    const targets = [{ name: baseName(reply.path), path: reply.path }];
    return { value: { ...value, targets }, ...(reply.journalId !== undefined ? { journalId: reply.journalId } : {}) };
  }

  private async executeMove(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const snapshot = item.snapshot as LocalSnapshot;
    this.local.checkDependencies(snapshot.dependencies);
    const now = await this.local.unchanged(snapshot.item!, signal);
    const directory = await this.local.directoryNow(snapshot.directory!, signal);
    const reply = await this.permitted({ kind: "move", path: now.path, destination: directory.path }, now.stamp, signal);
    this.local.relocated(now.path, reply.path);
    this.dropCopy(now.path);
    return this.result(reply, { moved: now.name, destination: directory.path });
  }

  private async executeTrash(item: PreparedItem, decision: Decision, signal: AbortSignal, context: ExecutionContext) {
    const snapshot = item.snapshot as LocalSnapshot;
    this.local.checkDependencies(snapshot.dependencies);
    const now = await this.local.unchanged(snapshot.item!, signal);
    const verified = item.verified || item.awaitingUpload === true;
    if (verified) {
      const receipt = this.copies.get(now.path);
      if (receipt === undefined) throw new AssistantError("assistant_copy_required");
      await this.deps.transfers.verifyAssistantCopy(receipt, context.operationId, this.native.activityId ?? null, signal);
    }
    const operation = {
      kind: "trash",
      path: now.path,
      verified,
      second_confirmation: decision.secondConfirmed.includes(item.action.id),
    };
    const reply = await this.permitted(operation, now.stamp, signal);
    return this.result(reply, { trashed: now.name, path: now.path });
  }

  private async executeLocalFolder(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const snapshot = item.snapshot as LocalSnapshot;
    this.local.checkDependencies(snapshot.dependencies);
    const directory = await this.local.directoryNow(snapshot.directory!, signal);
    const reply = await this.permitted({ kind: "create", parent: directory.path, name: snapshot.name }, null, signal);
    const expected = joinPath(directory.path, snapshot.name!);
    const value = { created: snapshot.name, path: reply.path };
    if (reply.path !== expected) throw new AssistantPartialAction(value, new AssistantError("assistant_file_changed"));
    const created = await this.local.stat(reply.path, signal, true);
    const planned = this.state.plannedDirectories.get(item.label);
    if (planned !== undefined) planned.created = created;
    return this.result(reply, value);
  }

  // The upload target of a plan, made again at execution, one at a time.
  async cloudTarget(target: string, plan: FolderCreationPlan) {
    const made = await uploadTarget(this.deps.api, target, plan, this.createdCloudFolders);
    for (const folder of made.created) this.createdCloudFolders.set(folder.id, folder);
    return made;
  }

  planCloudTarget(target: string): Promise<FolderCreationPlan> {
    return folderCreationPlan(this.deps.api, target);
  }
}
