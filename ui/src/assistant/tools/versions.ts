// A past version of a cloud file downloaded into a local folder, under the
// file's name marked with the version's number; never over the current file.
// Touches: pure logic (the runtime's calls).
import { catalogue } from "../../i18n";
import { joinPath } from "../../kit/paths";
import { numberedName } from "../../transfers/conflicts";
import { AssistantCopyRequired } from "../../transfers/errors";
import type { AssistantReceipt } from "../../transfers/uploads";
import { AssistantError, AssistantPartialAction } from "../errors";
import type { ToolCall } from "../contract/tools";
import type { PreparedItem } from "../loop/plan";
import type { ExecutionContext, ExecutionResult } from "../loop/toolLoop";
import type { CloudActionApi, CloudDependencies } from "./cloud";
import type { NativeInvoker } from "./invoker";
import { sameStamp, type LocalFiles, type LocalItem } from "./local";
import { validItemName } from "./names";
import type { AssistantTransfers } from "./runtime";

const maxPages = 2_000;

type Version = Awaited<ReturnType<CloudActionApi["listVersions"]>>["versions"][number];

interface FileState {
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
  currentVersionId?: string;
  currentVersionNumber?: number;
  versionCount?: number;
  privacyLevel?: string;
  area?: string;
}

interface VersionSnapshot {
  file: FileState;
  version: Version;
  directory: LocalItem | { plannedDirectory: string };
  name: string;
}

export interface VersionHost {
  native: NativeInvoker;
  copies: Map<string, AssistantReceipt>;
  local: LocalFiles;
  activityId?: string;
  transfers: AssistantTransfers;
  cloud: CloudDependencies;
}

async function fileNow(api: CloudActionApi, fileId: string): Promise<FileState> {
  const state = await api.fileState(fileId);
  if (state.deleted) throw new AssistantError("not_found");
  return { ...state.file };
}

// A version by paging the whole list, deleted ones included.
async function findVersion(api: CloudActionApi, fileId: string, versionId: string): Promise<Version> {
  const cursors = new Set<string>();
  let cursor: string | null = null;
  for (let page = 0; page < maxPages; page++) {
    const reply = await api.listVersions(fileId, cursor, true);
    const found = reply.versions.find((version) => version.id === versionId);
    if (found !== undefined) {
      if (found.status !== "ready") throw new AssistantError("version_conflict");
      return { ...found };
    }
    if (reply.nextCursor === null) throw new AssistantError("not_found");
    if (cursors.has(reply.nextCursor)) throw new AssistantError("assistant_limit");
    cursors.add(reply.nextCursor);
    cursor = reply.nextCursor;
  }
  throw new AssistantError("assistant_limit");
}

export async function prepareVersionDownload(host: VersionHost, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
  const api = host.cloud.api;
  const file = await fileNow(api, call.input.fileId as string);
  const version = await findVersion(api, file.id, call.input.versionId as string);
  if (version.deletedAt !== null) throw new AssistantError("not_found");
  const texts = catalogue();
  const name = numberedName(file.name, texts.versions.suffix(version.number as number));
  if (!validItemName(name, true)) throw new AssistantError("invalid_name");
  const directory = await host.local.prepareDirectory(call.input.destinationPath as string, signal);
  const path = "plannedDirectory" in directory ? directory.plannedDirectory : directory.path;
  const snapshot: VersionSnapshot = { file, version, directory, name };
  return {
    action: call,
    label: name,
    destination: path,
    size: version.size as number,
    verified: false,
    notice: texts.assistant.versionDownloadSummary(file.name, version.number as number),
    snapshot,
  };
}

export async function executeVersionDownload(
  host: VersionHost,
  item: PreparedItem,
  context: ExecutionContext,
  signal: AbortSignal,
): Promise<ExecutionResult> {
  const { file, version, directory, name } = item.snapshot as VersionSnapshot;
  const api = host.cloud.api;
  const check = async () => {
    const now = await fileNow(api, file.id);
    const same = now.name === file.name && now.encrypted === file.encrypted && now.currentVersionId === file.currentVersionId;
    if (!same || JSON.stringify(await findVersion(api, file.id, version.id as string)) !== JSON.stringify(version)) {
      throw new AssistantError("assistant_file_changed");
    }
  };
  await check();
  if (version.privacyLevel !== "standard") {
    await host.cloud.ensureEncryptionKey(signal);
    await check();
  }
  const folder = await host.local.directoryNow(directory, signal);
  const download = { id: file.id, name, size: version.size as number, encrypted: version.privacyLevel !== "standard" };
  const published = await host.transfers.download(download, folder.path, signal, context.operationId, host.activityId ?? null, version.id as string);
  const path = published ?? joinPath(folder.path, name);
  return {
    value: { downloaded: name, fileId: file.id, versionId: version.id, destination: folder.path, targets: [{ name, path }] },
  };
}

interface ChangeSnapshot {
  file: FileState;
  version?: Version;
  source?: LocalItem;
}

async function currentVersionKept(api: CloudActionApi, file: FileState): Promise<void> {
  const current = await findVersion(api, file.id, file.currentVersionId ?? "").catch(() => null);
  if (current === null || current.deletedAt !== null) throw new AssistantError("version_conflict");
}

// A newer version from a local file, or an older version made current again.
export async function prepareVersionChange(host: VersionHost, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
  const api = host.cloud.api;
  const file = await fileNow(api, call.input.fileId as string);
  await currentVersionKept(api, file);
  const texts = catalogue();
  const current = file.currentVersionNumber ?? 0;
  if (call.name === "upload_version") {
    const source = await host.local.prepare(call.input.sourcePath as string, signal);
    if (source.kind !== "file") throw new AssistantError("assistant_bundle_denied");
    const snapshot: ChangeSnapshot = { file, source };
    const destination = texts.assistant.versionUploadSummary(file.name, current);
    return { action: call, label: source.path, destination, size: source.size, verified: false, notice: texts.assistant.versionLinksWarning, snapshot };
  }
  const version = await findVersion(api, file.id, call.input.versionId as string);
  const snapshot: ChangeSnapshot = { file, version };
  return {
    action: call,
    label: file.name,
    destination: texts.assistant.versionRestoreSummary(file.name, current, version.number as number),
    size: version.size as number,
    verified: false,
    notice: `${texts.versions.restoreWarning} ${texts.assistant.versionLinksWarning}`,
    snapshot,
  };
}

export async function executeVersionChange(
  host: VersionHost,
  item: PreparedItem,
  context: ExecutionContext,
  signal: AbortSignal,
): Promise<ExecutionResult> {
  const { file, version, source } = item.snapshot as ChangeSnapshot;
  const api = host.cloud.api;
  const check = async () => {
    if (JSON.stringify(await fileNow(api, file.id)) !== JSON.stringify(file)) throw new AssistantError("assistant_file_changed");
    await currentVersionKept(api, file);
    if (version !== undefined && JSON.stringify(await findVersion(api, file.id, version.id as string)) !== JSON.stringify(version)) {
      throw new AssistantError("assistant_file_changed");
    }
    if (source !== undefined && !sameStamp((await host.local.stat(source.path, signal)).stamp, source.stamp)) {
      throw new AssistantError("assistant_file_changed");
    }
  };
  await check();
  const private_ = file.encrypted || file.privacyLevel !== "standard" || (version !== undefined && version.privacyLevel !== "standard");
  if (private_) {
    await host.cloud.ensureEncryptionKey(signal);
    await check();
  }
  const known = { id: file.id, name: file.name, currentVersionId: file.currentVersionId ?? "", ...(file.area !== undefined ? { area: file.area } : {}) };
  let result: Awaited<ReturnType<AssistantTransfers["restoreVersion"]>>;
  try {
    result =
      source !== undefined
        ? await host.transfers.uploadAssistantVersion(known, source.path, signal, context.operationId, host.activityId ?? null)
        : await host.transfers.restoreVersion(
            known,
            { id: version!.id as string, fileId: file.id, size: version!.size as number, privacyLevel: version!.privacyLevel as string },
            signal,
            context.operationId,
            host.activityId ?? null,
          );
  } catch (error) {
    if (error instanceof AssistantCopyRequired) {
      throw new AssistantPartialAction({ unverifiedCopy: error.file, originalsKept: true, reversible: false }, error);
    }
    throw error;
  }
  const updated = result.file;
  const value = {
    status: result.status,
    fileId: updated.id,
    name: updated.name,
    currentVersionId: updated.currentVersionId,
    versionCount: updated.versionCount,
    reversible: false,
    originalsKept: true,
    targets: [{ name: updated.name, itemId: updated.id }],
  };
  if (source !== undefined && result.receipt !== undefined) {
    try {
      await host.transfers.verifyAssistantCopy(result.receipt, context.operationId, host.activityId ?? null, signal);
      const level = updated.privacyLevel ?? null;
      await host.native.invokeUnscoped("assistant_track_copy", { fileId: updated.id, path: source.path, privacyLevel: level }, signal);
      host.copies.set(source.path, result.receipt);
    } catch (error) {
      throw new AssistantPartialAction(value, error);
    }
  }
  return { value };
}
