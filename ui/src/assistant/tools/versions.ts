// A past version of a cloud file downloaded into a local folder, under the
// file's name marked with the version's number; never over the current file.
// Touches: pure logic (the runtime's calls).
import { catalogue } from "../../i18n";
import { joinPath } from "../../kit/paths";
import { numberedName } from "../../transfers/conflicts";
import { AssistantError } from "../errors";
import type { ToolCall } from "../contract/tools";
import type { PreparedItem } from "../loop/plan";
import type { ExecutionContext, ExecutionResult } from "../loop/toolLoop";
import type { CloudActionApi, CloudDependencies } from "./cloud";
import type { LocalFiles, LocalItem } from "./local";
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
}

interface VersionSnapshot {
  file: FileState;
  version: Version;
  directory: LocalItem | { plannedDirectory: string };
  name: string;
}

export interface VersionHost {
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
