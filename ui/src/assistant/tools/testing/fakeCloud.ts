// An in-memory cloud of folders for the tool runtime's tests, and a transfer
// engine that "uploads" by recording what it was asked.
// Touches: pure logic (tests only).
import { shareHost } from "../../../api/config";
import { ApiError } from "../../../api/errors";
import type { Inbox, Sessions } from "../../../api/responseSchemas";
import type { AssistantReceipt } from "../../../transfers/uploads";
import type { CloudActionApi } from "../cloud";
import type { AssistantTransfers, RuntimeApi } from "../runtime";

type Level = "standard" | "private" | "vault";

interface CloudFolder {
  id: string;
  name: string;
  parentId: string | null;
  privacyLevel: Level;
  effectivePrivacyLevel: Level;
  encrypted: boolean;
  protected: boolean;
}

interface FakeFile {
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
  privacyLevel: Level;
  protected: boolean;
  description: string | null;
}

let counter = 0;
const newId = () => {
  counter += 1;
  return `00000000-0000-4000-8000-${String(counter).padStart(12, "0")}`;
};

export class FakeCloud implements RuntimeApi {
  readonly folders = new Map<string, CloudFolder>();
  readonly creations: { name: string; parentId?: string; privacyLevel?: Level }[] = [];

  addFolder(name: string, parentId: string | null = null, privacyLevel: Level = "standard"): CloudFolder {
    const parent = parentId === null ? null : this.folders.get(parentId)!;
    const strictest = (a: Level, b: Level) => (["standard", "private", "vault"].indexOf(a) >= ["standard", "private", "vault"].indexOf(b) ? a : b);
    const folder: CloudFolder = {
      id: newId(),
      name,
      parentId,
      privacyLevel,
      effectivePrivacyLevel: parent === null ? privacyLevel : strictest(parent.effectivePrivacyLevel, privacyLevel),
      encrypted: false,
      protected: false,
    };
    this.folders.set(folder.id, folder);
    return folder;
  }

  protected view(folder: CloudFolder) {
    const { parentId: _parent, ...rest } = folder;
    return rest;
  }

  async items(folderId?: string | null) {
    const folder = folderId ? this.folders.get(folderId) : null;
    if (folderId && folder === undefined) throw Object.assign(new Error("not_found"), { code: "not_found" });
    const children = [...this.folders.values()].filter((one) => one.parentId === (folderId ?? null));
    const files = [...this.files.values()].filter((one) => one.folderId === (folderId ?? null) && !one.deleted).map((one) => one.file);
    const breadcrumbs: { id: string; name: string }[] = [];
    for (let at = folder ?? null; at; at = at.parentId === null ? null : this.folders.get(at.parentId)!) {
      breadcrumbs.unshift({ id: at.id, name: at.name });
    }
    return {
      folder: folder ? this.view(folder) : null,
      breadcrumbs,
      folders: children.map((one) => this.view(one)),
      files: files as unknown as Awaited<ReturnType<RuntimeApi["items"]>>["files"],
    };
  }

  async createFolder(input: { name: string; parentId?: string; privacyLevel?: Level }) {
    this.creations.push(input);
    return this.view(this.addFolder(input.name, input.parentId ?? null, input.privacyLevel ?? "standard"));
  }

  readonly files = new Map<string, { file: FakeFile; folderId: string | null; deleted: boolean }>();

  addFile(name: string, folderId: string | null = null, size = 10) {
    const file: FakeFile = { id: newId(), name, size, encrypted: false, privacyLevel: "standard", protected: false, description: null };
    this.files.set(file.id, { file, folderId, deleted: false });
    return file;
  }

  async fileState(fileId: string) {
    const state = this.files.get(fileId);
    if (state === undefined) throw Object.assign(new Error("not_found"), { code: "not_found" });
    return state;
  }

  searchResults: unknown[] = [];
  async search() {
    return { results: this.searchResults } as Awaited<ReturnType<RuntimeApi["search"]>>;
  }
}

export class FakeTransfers implements AssistantTransfers {
  readonly uploads: { path: string; folderId: string | null }[] = [];
  readonly verified: string[] = [];
  failVerification = false;

  constructor(private readonly cloud?: FakeCloud) {}

  async uploadAssistant(local: { path: string; name: string; size: number }, folder: { id: string } | null): Promise<AssistantReceipt> {
    this.uploads.push({ path: local.path, folderId: folder?.id ?? null });
    const fileId = this.cloud?.addFile(local.name, folder?.id ?? null, local.size).id ?? newId();
    return { path: local.path, fileId, contentId: fileId, folderId: folder?.id ?? null, localSize: local.size, storedSize: local.size, encrypted: false, sha256: "0".repeat(64) };
  }

  async verifyAssistantCopy(receipt: AssistantReceipt): Promise<void> {
    if (this.failVerification) throw Object.assign(new Error("assistant_copy_required"), { code: "assistant_copy_required" });
    this.verified.push(receipt.path);
  }

  readonly versionChanges: { kind: string; fileId: string; path?: string; versionId?: string }[] = [];

  async uploadAssistantVersion(file: { id: string; name: string }, path: string) {
    this.versionChanges.push({ kind: "upload", fileId: file.id, path });
    return this.versionResult(file, path);
  }

  async restoreVersion(file: { id: string; name: string }, version: { id: string }) {
    this.versionChanges.push({ kind: "restore", fileId: file.id, versionId: version.id });
    return this.versionResult(file);
  }

  private versionResult(file: { id: string; name: string }, path?: string) {
    const updated = { id: file.id, name: file.name, currentVersionId: newId(), versionCount: 2, privacyLevel: "standard" };
    const receipt = path === undefined ? undefined : { path, fileId: file.id, contentId: updated.currentVersionId, folderId: null, localSize: 1, storedSize: 1, encrypted: false, sha256: "0".repeat(64) };
    return { status: "uploaded", file: updated, ...(receipt ? { receipt } : {}) };
  }

  readonly downloads: { fileId: string; name: string; location: string; versionId?: string }[] = [];
  failDownload = false;

  async download(
    file: { id: string; name: string },
    location: string,
    _signal?: AbortSignal | null,
    _operationId?: string | null,
    _activityId?: string | null,
    versionId?: string | null,
  ): Promise<string | undefined> {
    if (this.failDownload) throw Object.assign(new Error("network"), { code: "network" });
    this.downloads.push({ fileId: file.id, name: file.name, location, ...(versionId ? { versionId } : {}) });
    return `${location}/${file.name}`;
  }
}

// The account side too: moves, deletions, links, sessions and the inbox.
export class FakeAccount extends FakeCloud implements CloudActionApi {
  readonly deleted: string[] = [];
  readonly revokedShares: string[] = [];
  sessions: Sessions = [];
  othersRevoked = 0;
  inbox: Inbox | null = null;
  inboxUpdates: unknown[] = [];

  private moveFolder(folderId: string, changes: { parentId?: string | null }) {
    this.folders.get(folderId)!.parentId = changes.parentId ?? null;
    return {};
  }

  confirmations = 0;
  refuseConfirmation = false;
  async confirmProtectedRename() {
    this.confirmations += 1;
    if (this.refuseConfirmation) throw new ApiError(0, "confirmation_cancelled");
  }

  async updateFile(fileId: string, changes: { name?: string; folderId?: string | null; description?: string | null }) {
    const state = this.files.get(fileId)!;
    if (changes.description !== undefined) {
      state.file.description = changes.description;
      return {};
    }
    if (changes.name !== undefined) {
      const clash = [...this.files.values()].some(
        (other) => other !== state && other.folderId === state.folderId && !other.deleted && other.file.name.toLowerCase() === changes.name!.toLowerCase(),
      );
      if (clash) throw new ApiError(409, "name_conflict");
      state.file.name = changes.name;
      return {};
    }
    state.folderId = changes.folderId ?? null;
    return {};
  }

  async deleteFolder(folderId: string) {
    this.deleted.push(folderId);
    this.folders.delete(folderId);
  }

  async deleteFile(fileId: string) {
    this.deleted.push(fileId);
    this.files.get(fileId)!.deleted = true;
  }

  forgottenShares = new Set<string>();
  async revokeShare(publicRef: string) {
    if (this.forgottenShares.has(publicRef)) throw new ApiError(404, "not_found");
    this.revokedShares.push(publicRef);
  }

  async revokeUploadRequest(publicRef: string) {
    this.revokedShares.push(publicRef);
  }

  async listSessions() {
    return this.sessions.map((session) => ({ ...session }));
  }

  async revokeOtherSessions() {
    this.othersRevoked += 1;
    this.sessions = this.sessions.filter((session) => session.current);
    return {};
  }

  async getInbox() {
    return this.inbox === null ? null : { ...this.inbox, allowedSenders: [...this.inbox.allowedSenders] };
  }

  async createInbox(): Promise<Inbox> {
    this.inbox = { address: "drop-1@in.example.com", enabled: false, folderId: null, allowedSenders: ["me@example.com"], recent: [] };
    return this.getInbox() as Promise<Inbox>;
  }

  async updateInbox(changes: Partial<Pick<Inbox, "enabled" | "folderId" | "allowedSenders">>): Promise<Inbox> {
    this.inboxUpdates.push(changes);
    this.inbox = { ...this.inbox!, ...changes };
    return (await this.getInbox())!;
  }

  // Pages of the share list, each with the cursor of the next.
  sharePages: { shares: { publicRef: string; fileId: string; fileName: string; revokedAt: string | null }[]; nextCursor: string | null }[] = [
    { shares: [], nextCursor: null },
  ];

  async listShares(_fileId?: string | null, cursor?: string | null) {
    return this.sharePages[cursor ? Number(cursor) : 0]!;
  }

  readonly privacyUpdates: unknown[] = [];
  async updateFolder(folderId: string, changes: { parentId?: string | null; privacyLevel?: "standard" | "private" | "vault" }) {
    const folder = this.folders.get(folderId)!;
    if (changes.privacyLevel !== undefined) {
      this.privacyUpdates.push(changes);
      folder.privacyLevel = folder.effectivePrivacyLevel = changes.privacyLevel;
      return { ...folder };
    }
    return this.moveFolder(folderId, changes);
  }

  async listUploadRequests() {
    return { requests: [] };
  }

  readonly versions = new Map<string, Record<string, unknown>[]>();

  version(fileId: string, number: number, extra: Record<string, unknown> = {}) {
    const version = { id: `v${number}-${fileId}`, fileId, number, current: false, status: "ready", size: 100 + number, privacyLevel: "standard", processingAllowed: true, sha256: "ab".repeat(32), createdAt: "2026-01-01T00:00:00Z", deviceName: null, note: null, lockedUntil: null, deletedAt: null, purgeAt: null, ...extra };
    this.versions.set(fileId, [...(this.versions.get(fileId) ?? []), version]);
    return version;
  }

  async listVersions(fileId: string) {
    const versions = (this.versions.get(fileId) ?? [this.version(fileId, 1, { current: true })]).map((one) => ({ ...one }));
    return { versions, currentVersionId: String(versions[0]!.id), nextCursor: null } as Awaited<ReturnType<CloudActionApi["listVersions"]>>;
  }

  async listUploadRequestFiles() {
    return { files: [], nextCursor: null };
  }

  async rotateInbox() {
    this.inbox = { ...this.inbox!, address: "drop-2@in.example.com" };
    return {};
  }

  async folderState(folderId: string) {
    const folder = this.folders.get(folderId);
    if (folder === undefined) throw new ApiError(404, "not_found");
    return { folder: this.view(folder), parentId: folder.parentId, deleted: false };
  }

  // What the share and bucket forms' creation paths call.
  readonly createdShares: Record<string, unknown>[] = [];
  async download(fileId: string) {
    const state = await this.fileState(fileId);
    return { contentId: `content-${fileId}`, encrypted: state.file.encrypted, wrappedKey: null };
  }

  async createShare(input: Record<string, unknown>) {
    const id = `${"s".repeat(21)}A`;
    const share = { id, publicRef: newId(), url: `https://${shareHost}/s/${id}`, mode: input.mode, expiresAt: Date.UTC(2027, 0, 1), maxDownloads: input.maxDownloads ?? null, passwordProtected: input.password !== undefined, encrypted: false };
    this.createdShares.push({ ...input, publicRef: share.publicRef });
    return share;
  }

  async createUploadRequest(input: Record<string, unknown>) {
    const id = "u".repeat(22);
    return { ...input, id, publicRef: newId(), url: `https://${shareHost}/u/${id}`, expiresAt: Date.UTC(2027, 0, 1), maxFiles: null, maxBytes: null };
  }

  readonly revokedSessions: string[] = [];
  async revokeSession(sessionId: string) {
    this.revokedSessions.push(sessionId);
    this.sessions = this.sessions.filter((session) => session.id !== sessionId);
  }

  withOptions() {
    return this;
  }
}
