// Uploads of local files and folders for the assistant: planned whole (a
// folder's listing must be complete), executed only while the listing and
// every file's stamp are as planned, each copy verified and recorded.
// Touches: pure logic (the runtime's calls).
import { catalogue } from "../../i18n";
import { parentPath } from "../../kit/paths";
import { countNameCollisions } from "../../transfers/conflicts";
import { AssistantCopyRequired } from "../../transfers/errors";
import type { AssistantReceipt } from "../../transfers/uploads";
import { AssistantError, AssistantPartialAction } from "../errors";
import type { ToolCall } from "../contract/tools";
import { runParallel } from "../loop/activity";
import type { Decision, PreparedItem } from "../loop/plan";
import type { ExecutionContext, ExecutionResult } from "../loop/toolLoop";
import type { FolderCreationPlan } from "./cloudTarget";
import { sameStamp, type Listing, type LocalItem } from "./local";
import { nameKey, validItemName } from "./names";
import type { ToolRuntime } from "./runtime";

type CloudFolder = FolderCreationPlan["existing"][number];

export interface UploadSnapshot {
  item: LocalItem;
  target: string;
  plan: FolderCreationPlan;
  listing?: Listing;
  dependencies: string[];
}

async function listingOf(runtime: ToolRuntime, item: LocalItem, signal: AbortSignal): Promise<Listing> {
  if (item.project === true) return runtime.native.invoke<Listing>("assistant_project_manifest", { path: item.path }, signal);
  const args = { path: item.path, recursive: true, cursor: 0, filters: {} };
  return runtime.native.invoke<Listing>("assistant_list", args, signal);
}

const destinationText = (plan: FolderCreationPlan, target: string) => {
  const names = [...plan.existing.map((folder) => folder.name), ...plan.missing];
  return names.length > 0 ? names.join(" / ") : target.trim() || catalogue().files.cloud;
};

export async function prepareUpload(runtime: ToolRuntime, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
  const item = await runtime.local.prepare(call.input.sourcePath as string, signal);
  if (item.kind === "bundle") throw new AssistantError("assistant_bundle_denied");
  if (!validItemName(item.name, true)) throw new AssistantError("invalid_name");
  const target = call.input.folderId as string;
  const plan = await runtime.planCloudTarget(target);
  const prepared: PreparedItem = {
    action: call,
    label: item.path,
    destination: destinationText(plan, target),
    sourceFolder: parentPath(item.path),
    size: item.size,
    verified: false,
    project: item.project === true,
    snapshot: null,
  };
  const snapshot: UploadSnapshot = { item, target, plan, dependencies: runtime.local.dependencies([item.path]) };
  if (item.kind === "folder") {
    const listing = await listingOf(runtime, item, signal);
    const files = listing.items.filter((entry) => entry.kind === "file");
    const projects = item.project === true ? [] : listing.items.filter((entry) => entry.project === true);
    if (projects.length > 0) {
      prepared.blockedReason = catalogue().assistant.skippedProjects(projects.map((entry) => entry.name).join(", "));
    } else if (listing.limited || listing.skipped > 0 || listing.items.some((entry) => entry.kind === "bundle")) {
      throw new AssistantError("assistant_manifest_limited");
    } else if (listing.items.some((entry) => !validItemName(entry.name, true))) {
      throw new AssistantError("invalid_name");
    }
    prepared.size = files.reduce((sum, entry) => sum + entry.size, 0);
    prepared.children = files.map((entry) => ({ id: `${call.id}:${entry.path}`, label: entry.path, size: entry.size }));
    prepared.folderInfo = { name: item.name, cloud: false, fileCount: files.length, limited: listing.limited, sizeUnknown: false };
    snapshot.listing = listing;
  }
  const collisions = await countNameCollisions(
    item,
    snapshot.listing === undefined ? null : { entries: manifestEntries(item, snapshot.listing) },
    plan.existing[plan.existing.length - 1] ?? null,
    plan.missing.length > 0,
    (folderId) => runtime.deps.api.items(folderId),
    { target: target.trim(), names: runtime.turn().previewUploadNames },
  );
  if (collisions > 0) prepared.notice = catalogue().assistantPolish.uploadCollisions(collisions);
  prepared.snapshot = snapshot;
  return prepared;
}

function manifestEntries(item: LocalItem, listing: Listing) {
  return listing.items.map((entry) => ({ kind: entry.kind, name: entry.name, path: entry.path.slice(item.path.length + 1) }));
}

function sameListing(planned: Listing, now: Listing): boolean {
  if (now.limited || now.skipped > 0 || now.items.length !== planned.items.length) return false;
  const byPath = new Map(now.items.map((entry) => [entry.path, entry]));
  return planned.items.every((entry) => {
    const current = byPath.get(entry.path);
    return current !== undefined && sameStamp(current.stamp, entry.stamp);
  });
}

interface Uploaded {
  path: string;
  name: string;
  fileId: string;
  folderId: string | null;
  size: number;
}

// Cloud subfolders of a folder upload, each made once, in the folder queue.
class SubfolderMaker {
  readonly created: string[] = [];
  private readonly made = new Map<string, Promise<CloudFolder | null>>();

  constructor(
    private readonly runtime: ToolRuntime,
    private readonly root: CloudFolder | null,
  ) {}

  folderFor(segments: string[]): Promise<CloudFolder | null> {
    if (segments.length === 0) return Promise.resolve(this.root);
    const key = segments.map(nameKey).join("/");
    let found = this.made.get(key);
    if (found === undefined) {
      found = this.folderFor(segments.slice(0, -1)).then((parent) =>
        this.runtime.folderQueue.run(() => this.ensure(parent, segments[segments.length - 1]!, segments.join("/"))),
      );
      this.made.set(key, found);
    }
    return found;
  }

  private async ensure(parent: CloudFolder | null, name: string, path: string): Promise<CloudFolder> {
    const api = this.runtime.deps.api;
    const listing = await api.items(parent?.id ?? null);
    const wanted = name.normalize("NFC");
    const existing = listing.folders.find((folder) => folder.name.normalize("NFC") === wanted);
    if (existing !== undefined) return existing;
    const made = await api.createFolder({
      name: wanted,
      ...(parent !== null ? { parentId: parent.id } : {}),
      privacyLevel: parent?.effectivePrivacyLevel ?? "standard",
    });
    this.runtime.createdCloudFolders.set(made.id, made);
    this.created.push(path);
    return made;
  }
}

export async function executeUpload(
  runtime: ToolRuntime,
  item: PreparedItem,
  snapshot: UploadSnapshot,
  decision: Decision,
  context: ExecutionContext,
  signal: AbortSignal,
): Promise<ExecutionResult> {
  runtime.local.checkDependencies(snapshot.dependencies);
  const source = snapshot.item;
  const isFolder = snapshot.listing !== undefined;
  const now = isFolder ? await runtime.local.directoryNow(source, signal) : await runtime.local.unchanged(source, signal);
  if (isFolder && !sameListing(snapshot.listing!, await listingOf(runtime, now, signal))) {
    throw new AssistantError("assistant_file_changed");
  }
  const project = source.project === true;
  let journalId: string | undefined;
  if (project) {
    const reply = await runtime.projectQueue.run(() =>
      runtime.permitted({ kind: "upload_project", path: now.path }, null, signal),
    );
    journalId = reply.journalId;
  }
  const target = await runtime.folderQueue.run(() => runtime.cloudTarget(snapshot.target, snapshot.plan));
  const createdFolders: string[] = target.created.map((folder) => folder.name);
  const selected = new Set(decision.selected);
  const planned = isFolder
    ? snapshot.listing!.items.filter((entry) => entry.kind === "file")
    : [now];
  const chosen = isFolder ? planned.filter((entry) => selected.has(`${item.action.id}:${entry.path}`)) : planned;
  const skipped = planned.filter((entry) => !chosen.includes(entry)).map((entry) => entry.path);
  const subfolders = new SubfolderMaker(runtime, target.folder);
  const uploaded: Uploaded[] = [];
  const level = target.folder?.effectivePrivacyLevel ?? "standard";
  const uploadOne = async (entry: LocalItem) => {
    signal.throwIfAborted();
    if (!project) {
      const fresh = await runtime.local.stat(entry.path, signal);
      if (!sameStamp(fresh.stamp, entry.stamp)) throw new AssistantError("assistant_file_changed");
    }
    const relative = isFolder ? entry.path.slice(source.path.length + 1).split("/").slice(0, -1) : [];
    const folder = await subfolders.folderFor(isFolder ? [source.name, ...relative] : []);
    const receipt: AssistantReceipt = await runtime.deps.transfers.uploadAssistant(
      { path: entry.path, name: entry.name, size: entry.size },
      folder === null ? null : { id: folder.id, encrypted: folder.encrypted },
      signal,
      context.operationId,
      runtime.native.activityId ?? null,
    );
    await runtime.native.invokeUnscoped("assistant_track_copy", { fileId: receipt.fileId, path: entry.path, privacyLevel: level }, signal);
    runtime.copies.set(entry.path, receipt);
    uploaded.push({ path: entry.path, name: entry.name, fileId: receipt.fileId, folderId: receipt.folderId, size: entry.size });
    context.progressed();
  };
  const summary = () => ({
    uploaded,
    uploadedCount: uploaded.length,
    uploadedBytes: uploaded.reduce((sum, one) => sum + one.size, 0),
    targets: uploaded.map((one) => ({ name: one.name, itemId: one.fileId, folderId: one.folderId })),
    createdFolders: [...createdFolders, ...subfolders.created],
    skipped,
  });
  let failure: unknown = null;
  try {
    await runParallel(chosen, uploadOne, context.uploadQueue);
  } catch (error) {
    failure = uploadFailure(error, summary(), chosen, signal.aborted);
  }
  const value = { ...summary(), storageConfirmed: true, sizeMatches: true, contentChecksumVerified: false };
  if (project && !signal.aborted) {
    try {
      await runtime.native.invoke("assistant_end_project_upload", { path: now.path }, signal);
    } catch (error) {
      failure ??= new AssistantPartialAction(value, error);
    }
  }
  if (failure !== null) throw failure;
  return { value, ...(journalId !== undefined ? { journalId } : {}) };
}

type UploadSummary = { uploaded: Uploaded[]; skipped: string[] } & Record<string, unknown>;

// What a failed upload reports: the copies made, the files left, and that
// every original stays where it was.
function uploadFailure(error: unknown, done: UploadSummary, chosen: LocalItem[], aborted: boolean): unknown {
  const finished = new Set([...done.uploaded.map((one) => one.path), ...done.skipped]);
  const rest = chosen.map((entry) => entry.path).filter((path) => !finished.has(path));
  if (error instanceof AssistantCopyRequired) {
    return new AssistantPartialAction({ ...done, notVerified: rest, unverifiedCopy: error.file, originalsKept: true }, error);
  }
  if (done.uploaded.length === 0 && !aborted) return error;
  return new AssistantPartialAction(
    {
      ...done,
      skipped: aborted ? [...done.skipped, ...rest] : done.skipped,
      stopped: aborted,
      notVerified: aborted ? [] : rest,
      originalsKept: true,
    },
    error,
  );
}
