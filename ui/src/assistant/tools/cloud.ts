// The tool runtime's cloud and account actions: each card item snapshots what
// the user saw, and runs only after the same state is read again. Nothing the
// model receives carries a share link or a key.
// Touches: pure logic (the service, native and journal calls it is given).
import type { z } from "zod";
import { ApiError, MessageError } from "../../api/errors";
import type { folderSchema, Inbox, Sessions } from "../../api/responseSchemas";
import { catalogue } from "../../i18n";
import { safeName } from "../../kit/safeText";
import { copyName } from "../../transfers/names";
import type { ToolCall } from "../contract/tools";
import { AssistantError, AssistantPartialAction } from "../errors";
import type { PreparedItem } from "../loop/plan";
import type { ExecutionResult } from "../loop/toolLoop";
import type { InboxEntry, RefEntry } from "../storage/journals";
import { folderCreationPlan, sameFolder, uploadTarget, type CloudFolderApi, type FolderCreationPlan } from "./cloudTarget";
import type { NativeInvoker } from "./invoker";
import { nameKey } from "./names";

type Folder = z.infer<typeof folderSchema>;
type Level = Folder["privacyLevel"];
interface StateFile {
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
  privacyLevel?: Level;
  currentVersionId?: string;
}

export interface ShareRequest {
  fileId: string;
  mode: "link" | "send";
  expiresInHours: number;
  password?: string;
  maxDownloads?: number;
}

export interface BucketRequest {
  // null: the cloud's top level.
  folderId: string | null;
  title: string;
  expiresInDays: number;
  maxFiles?: number;
  maxBytes?: number;
}

type InboxSettings = { enabled: boolean; folderId: string | null; allowedSenders: string[] };

export interface CloudActionApi extends CloudFolderApi {
  fileState(fileId: string): Promise<{ file: StateFile; folderId: string | null; deleted: boolean }>;
  updateFolder(folderId: string, changes: { name?: string; parentId?: string | null; privacyLevel?: Level; tightenOnly?: boolean }): Promise<unknown>;
  updateFile(fileId: string, changes: { name?: string; folderId?: string | null }): Promise<unknown>;
  confirmProtectedRename(): Promise<void>;
  deleteFolder(folderId: string): Promise<void>;
  deleteFile(fileId: string): Promise<void>;
  revokeShare(publicRef: string): Promise<void>;
  revokeUploadRequest(publicRef: string): Promise<void>;
  listSessions(): Promise<Sessions>;
  revokeOtherSessions(): Promise<unknown>;
  getInbox(): Promise<Inbox | null>;
  createInbox(): Promise<Inbox>;
  updateInbox(changes: Partial<InboxSettings>): Promise<Inbox>;
  rotateInbox(): Promise<unknown>;
  listShares(fileId?: string | null, cursor?: string | null): Promise<unknown>;
  listUploadRequests(): Promise<unknown>;
  listUploadRequestFiles(publicRef: string, cursor?: string | null): Promise<unknown>;
  listVersions(fileId: string, cursor?: string | null, includeDeleted?: boolean): Promise<{
    versions: (VersionRecord & Record<string, unknown>)[];
    currentVersionId: string;
    nextCursor: string | null;
  }>;
}

const versionFields = [
  "id",
  "fileId",
  "number",
  "current",
  "status",
  "size",
  "privacyLevel",
  "processingAllowed",
  "createdAt",
  "deviceName",
  "note",
  "lockedUntil",
  "deletedAt",
  "purgeAt",
] as const;

type VersionRecord = { [Key in (typeof versionFields)[number]]: unknown };

export interface JournalOf<Entry extends { id: string }> {
  list(): Entry[];
  record(entry: Omit<Entry, "id">): string;
  remove(id: string): void;
}

export interface CloudDependencies {
  api: CloudActionApi;
  shares: JournalOf<RefEntry>;
  uploadRequests: JournalOf<RefEntry>;
  inbox: JournalOf<InboxEntry>;
  // Makes sure the account's encryption key exists before private content is made.
  ensureEncryptionKey(signal: AbortSignal): Promise<void>;
  sha256Hex(text: string): Promise<string>;
  // Signs a session out (this app's own session signs the app out).
  revokeSession(sessionId: string, signal: AbortSignal): Promise<unknown>;
  // Makes a link and shows it to the user once; only its record comes back here.
  createShare(request: ShareRequest, fileName: string, signal: AbortSignal): Promise<{ publicRef: string; expiresAt: string }>;
  createBucket(request: BucketRequest, signal: AbortSignal): Promise<{ publicRef: string; expiresAt: string }>;
  help?: {
    epoch(signal: AbortSignal): Promise<string>;
    open(topic: string, epoch: string, signal: AbortSignal): Promise<void>;
  };
  now?(): number;
}

interface ShareRecord {
  publicRef: string;
  fileId: string;
  fileName: string;
  revokedAt: unknown;
}

interface BucketRecord {
  publicRef: string;
  folderId: string | null;
  title: string;
  revokedAt: unknown;
}

const levels: Level[] = ["standard", "private", "vault"];
const strictness = (level: Level) => levels.indexOf(level);
const changed = () => new AssistantError("assistant_file_changed");
const maxListings = 2_000;
const maxFolderNames = 100;
const maxSharePages = 20;

export interface CloudItem {
  kind: "file" | "folder";
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
  parentId: string | null;
  sourceFolder: string;
  protected: boolean;
}

interface ProtectedCopy {
  fileId: string;
  name: string;
  reason: string;
}

const samePlan = (a: FolderCreationPlan, b: FolderCreationPlan) =>
  a.existing.length === b.existing.length &&
  a.existing.every((folder, index) => sameFolder(folder, b.existing[index]!)) &&
  a.missing.length === b.missing.length &&
  a.missing.every((name, index) => nameKey(name) === nameKey(b.missing[index]!));

const sameSettings = (a: InboxSettings, b: InboxSettings) =>
  a.enabled === b.enabled &&
  a.folderId === b.folderId &&
  JSON.stringify([...a.allowedSenders].sort()) === JSON.stringify([...b.allowedSenders].sort());

const settingsOf = (inbox: Inbox): InboxSettings => ({
  enabled: inbox.enabled,
  folderId: inbox.folderId,
  allowedSenders: [...inbox.allowedSenders],
});

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const refusedInbox = () => new MessageError(() => catalogue().inbox.refusedPrivate);

const isNotFound = (error: unknown) => error instanceof ApiError && (error.code === "not_found" || error.status === 404);

// The files of the whole cloud, listed once per round for lookups by id.
export interface CloudIndex {
  files: Map<string, CloudItem> | null;
}

export class CloudActions {
  constructor(
    private readonly deps: CloudDependencies,
    private readonly native: NativeInvoker,
    private readonly index: () => CloudIndex = () => ({ files: null }),
    // The folders this runtime made, which a destination may have gained since its card.
    private readonly createdFolders: Map<string, Folder> = new Map(),
  ) {}

  private get api(): CloudActionApi {
    return this.deps.api;
  }

  // A cloud item by id: a folder from its own listing, a file by walking the
  // folders from the root.
  async cloudItem(id: string, kind: "file" | "folder", indexed = false): Promise<CloudItem> {
    if (kind === "file" && indexed) {
      const index = this.index();
      index.files ??= await this.walk(() => false);
      const found = index.files.get(id);
      if (found === undefined) throw new AssistantError("not_found");
      return found;
    }
    if (kind === "folder") {
      const listing = await this.api.items(id);
      if (listing.folder === null) throw new AssistantError("not_found");
      const crumbs = listing.breadcrumbs;
      return {
        kind,
        id,
        name: listing.folder.name,
        size: 0,
        encrypted: listing.folder.encrypted,
        protected: listing.folder.protected,
        parentId: crumbs.length >= 2 ? crumbs[crumbs.length - 2]!.id : null,
        sourceFolder: crumbs
          .slice(0, -1)
          .map((crumb) => crumb.name)
          .join(" › "),
      };
    }
    const files = await this.walk((found) => found.has(id));
    const found = files.get(id);
    if (found === undefined) throw new AssistantError("not_found");
    return found;
  }

  // The folders breadth-first from the root, their files collected, until
  // `done` holds or everything is listed; more than 2,000 listings is a limit.
  private async walk(done: (files: Map<string, CloudItem>) => boolean): Promise<Map<string, CloudItem>> {
    const files = new Map<string, CloudItem>();
    const queue: (string | null)[] = [null];
    for (let listings = 0; queue.length > 0 && !done(files); listings++) {
      if (listings >= maxListings) throw new AssistantError("assistant_limit");
      const folderId = queue.shift()!;
      const listing = await this.api.items(folderId);
      const sourceFolder = listing.breadcrumbs.map((crumb) => crumb.name).join(" › ");
      for (const file of listing.files) {
        const item = { kind: "file" as const, id: file.id, name: file.name, size: file.size, encrypted: file.encrypted };
        files.set(file.id, { ...item, parentId: folderId, sourceFolder, protected: file.protected });
      }
      queue.push(...listing.folders.map((folder) => folder.id));
    }
    return files;
  }

  private async sameItem(planned: CloudItem): Promise<CloudItem> {
    let now: CloudItem;
    try {
      now = await this.cloudItem(planned.id, planned.kind);
    } catch (error) {
      if (error instanceof AssistantError && error.code === "not_found") throw changed();
      throw error;
    }
    if (now.name !== planned.name || now.encrypted !== planned.encrypted || now.size !== planned.size) throw changed();
    return now;
  }

  // Cloud copies that still protect a removed original keep their folder
  // out of the trash; the user is told which and why.
  private async checkProtection(item: CloudItem, signal: AbortSignal): Promise<void> {
    const records = await this.native.invoke<ProtectedCopy[]>("assistant_protected_copies", {}, signal);
    const byFile = new Map((Array.isArray(records) ? records : []).map((record) => [record.fileId, record]));
    const hits: ProtectedCopy[] = [];
    if (item.kind === "file") {
      const own = byFile.get(item.id);
      if (own !== undefined) hits.push(own);
    } else {
      const seen = new Set<string>();
      const stack = [item.id];
      while (stack.length > 0) {
        const folderId = stack.pop()!;
        if (seen.has(folderId) || seen.size >= maxListings) throw new AssistantError("assistant_limit");
        seen.add(folderId);
        const listing = await this.api.items(folderId);
        for (const file of listing.files) {
          const record = byFile.get(file.id);
          if (record !== undefined) hits.push({ ...record, name: record.name || file.name });
        }
        stack.push(...listing.folders.map((folder) => folder.id));
      }
    }
    if (hits.length === 0) return;
    throw new MessageError(() => {
      const texts = catalogue().assistant;
      const reasonText = (reason: string) =>
        reason === "unknown" ? texts.originalUnknown : reason === "trash" ? texts.originalTrash : texts.originalMissing;
      const lines = hits.map((hit) => `${safeName(hit.name)}: ${reasonText(hit.reason)}`);
      return [texts.protectedCopies, ...lines, texts.protectedAlternatives].join("\n");
    });
  }

  // The account reads, as the service answers them (they hold no links or keys).
  async read(call: ToolCall): Promise<unknown> {
    const input = call.input;
    switch (call.name) {
      case "list_sessions":
        return this.api.listSessions();
      case "get_inbox": {
        const inbox = await this.api.getInbox();
        if (inbox === null) return { exists: false };
        return { address: inbox.address, ...settingsOf(inbox) };
      }
      case "list_shares":
        return this.api.listShares((input.fileId as string | null) ?? null, (input.cursor as string | null) ?? null);
      case "list_upload_requests":
        if (input.publicRef === null || input.publicRef === undefined) return this.api.listUploadRequests();
        return this.api.listUploadRequestFiles(input.publicRef as string, (input.cursor as string | null) ?? null);
      case "list_versions": {
        await this.shareFile(input.fileId as string);
        const page = await this.api.listVersions(input.fileId as string, (input.cursor as string | null) ?? null, input.includeDeleted === true);
        // Only the fields the model needs: a content hash stays here.
        const versions = page.versions.map((version) => Object.fromEntries(versionFields.map((key) => [key, version[key]])));
        return { versions, currentVersionId: page.currentVersionId, nextCursor: page.nextCursor };
      }
      default:
        return undefined;
    }
  }

  private item(call: ToolCall, label: string, destination: string, size: number, snapshot: unknown, notice?: string): PreparedItem {
    return { action: call, label, destination, size, verified: false, snapshot, ...(notice !== undefined ? { notice } : {}) };
  }

  async prepare(call: ToolCall, signal: AbortSignal): Promise<PreparedItem | null> {
    const input = call.input;
    switch (call.name) {
      case "trash_cloud": {
        const item = await this.cloudItem(input.itemId as string, input.kind as "file" | "folder");
        await this.checkProtection(item, signal);
        return this.item(call, item.name, catalogue().assistantCloudRemoval.destination, item.size, item);
      }
      case "move_cloud": {
        const item = await this.cloudItem(input.itemId as string, input.kind as "file" | "folder");
        const plan = await folderCreationPlan(this.api, input.folderId as string);
        const last = plan.existing[plan.existing.length - 1];
        const destination = plan.missing.length === 0 && last !== undefined ? last.name : (input.folderId as string) || catalogue().files.cloud;
        return this.item(call, item.name, destination, item.size, { item, plan });
      }
      case "create_folder":
        return input.location === "cloud" ? this.prepareFolder(call) : null;
      case "revoke_other_sessions": {
        const sessions = await this.api.listSessions();
        const others = sessions.filter((session) => !session.current);
        const texts = catalogue().sessions;
        const names = others.map((session) => safeName(session.deviceName)).join(", ");
        return this.item(call, texts.logoutOthers, `${texts.confirmOthers(names, others.length)} ${texts.revokeWarning}`, 0, sessions);
      }
      case "set_inbox_enabled":
      case "set_inbox_senders":
      case "rotate_inbox_address":
        return this.prepareInbox(call);
      case "tighten_folder_privacy": {
        const folder = await this.folderNow(input.folderId as string);
        const level = input.privacyLevel as Level;
        if (strictness(level) <= strictness(folder.effectivePrivacyLevel)) throw new AssistantError("privacy_level_downgrade");
        const prepared = this.item(call, folder.name, catalogue().privacy.tightenSummary(level), 0, folder);
        prepared.protected = folder.protected;
        return prepared;
      }
      case "revoke_session": {
        const session = (await this.api.listSessions()).find((one) => one.id === input.id);
        if (session === undefined) throw new AssistantError("not_found");
        const texts = catalogue().sessions;
        const destination = session.current ? `${texts.confirmCurrent} ${texts.revokeWarning}` : texts.revokeWarning;
        return this.item(call, session.deviceName, destination, 0, session);
      }
      case "revoke_share": {
        const share = await this.findShare(input.publicRef as string);
        return this.item(call, share.fileName, catalogue().assistant.shareRevokeWarning, 0, share);
      }
      case "create_share":
        return this.prepareShare(call);
      case "create_upload_request": {
        const folder = await this.bucketFolder((input.folderId as string | null) ?? null);
        const texts = catalogue();
        const summary = texts.buckets.createSummary(
          input.title as string,
          input.expiresInDays as number,
          (input.maxFiles as number | null) ?? null,
          (input.maxBytes as number | null) ?? null,
        );
        return this.item(call, input.title as string, `${folder?.name ?? texts.files.cloud}: ${summary}`, 0, folder);
      }
      case "open_help": {
        const help = this.deps.help;
        if (help === undefined) throw new AssistantError("account_unavailable");
        const epoch = await help.epoch(signal);
        const texts = catalogue().help;
        const title = (texts.topics as Record<string, { title: string }>)[input.topic as string]?.title ?? String(input.topic);
        return this.item(call, title, texts.openTitle, 0, { epoch }, texts.openNotice);
      }
      case "revoke_upload_request": {
        const bucket = await this.findBucket(input.publicRef as string);
        return this.item(call, bucket.title, catalogue().buckets.revokeWarning(safeName(bucket.title)), 0, bucket);
      }
      default:
        return null;
    }
  }

  private async prepareShare(call: ToolCall): Promise<PreparedItem> {
    const input = call.input;
    const file = await this.shareFile(input.fileId as string);
    const texts = catalogue().assistant;
    const password = typeof input.password === "string";
    const downloads = input.mode === "send" ? 1 : ((input.maxDownloads as number | null) ?? null);
    const destination = texts.shareCreateSummary(input.mode as "link" | "send", input.expiresInHours as number, downloads, password);
    const level = file.privacyLevel;
    const notices = [
      texts.shareAnyoneNotice,
      ...(password ? [texts.sharePasswordNotice] : []),
      ...(level === "vault" ? [texts.shareVaultKeyNotice] : level === "private" ? [texts.sharePrivateKeyNotice] : []),
    ];
    return this.item(call, file.name, destination, file.size, file, notices.join(" "));
  }

  private async shareFile(fileId: string): Promise<StateFile> {
    const state = await this.api.fileState(fileId);
    if (state.deleted) throw new AssistantError("not_found");
    return { ...state.file };
  }

  // Buckets collect other people's files, so only into standard folders.
  private async bucketFolder(folderId: string | null): Promise<Folder | null> {
    if (folderId === null) return null;
    const listing = await this.api.items(folderId);
    const folder = listing.folder;
    if (folder === null) throw new AssistantError("not_found");
    if (folder.encrypted || folder.privacyLevel !== "standard" || folder.effectivePrivacyLevel !== "standard") {
      throw new MessageError(() => catalogue().buckets.refusedPrivate);
    }
    return folder;
  }

  private async executeShare(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const planned = item.snapshot as StateFile;
    const now = await this.shareFile(planned.id);
    const same =
      now.name === planned.name &&
      now.currentVersionId === planned.currentVersionId &&
      now.encrypted === planned.encrypted &&
      now.privacyLevel === planned.privacyLevel;
    if (!same) throw changed();
    const input = item.action.input;
    const request: ShareRequest = {
      fileId: planned.id,
      mode: input.mode as "link" | "send",
      expiresInHours: input.expiresInHours as number,
      ...(typeof input.password === "string" ? { password: input.password } : {}),
      ...(typeof input.maxDownloads === "number" ? { maxDownloads: input.maxDownloads } : {}),
    };
    const share = await this.deps.createShare(request, planned.name, signal);
    // The record only: the link and its key stay with the user.
    const value = {
      publicRef: share.publicRef,
      fileId: planned.id,
      fileName: planned.name,
      mode: request.mode,
      expiresAt: share.expiresAt,
      maxDownloads: request.mode === "send" ? 1 : (request.maxDownloads ?? null),
      passwordProtected: request.password !== undefined,
      encrypted: planned.encrypted,
      message: catalogue().assistant.shareReady,
    };
    return this.journalled(this.deps.shares, { publicRef: share.publicRef, name: planned.name }, value);
  }

  private async executeBucket(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const planned = item.snapshot as Folder | null;
    const now = await this.bucketFolder(planned?.id ?? null);
    if ((now?.id ?? null) !== (planned?.id ?? null) || now?.name !== planned?.name) throw changed();
    const input = item.action.input;
    const request: BucketRequest = {
      folderId: planned?.id ?? null,
      title: input.title as string,
      expiresInDays: input.expiresInDays as number,
      ...(typeof input.maxFiles === "number" ? { maxFiles: input.maxFiles } : {}),
      ...(typeof input.maxBytes === "number" ? { maxBytes: input.maxBytes } : {}),
    };
    const bucket = await this.deps.createBucket(request, signal);
    const value = {
      publicRef: bucket.publicRef,
      folderId: planned?.id ?? null,
      title: request.title,
      expiresAt: bucket.expiresAt,
      maxFiles: request.maxFiles ?? null,
      maxBytes: request.maxBytes ?? null,
      message: catalogue().buckets.ready,
    };
    return this.journalled(this.deps.uploadRequests, { publicRef: bucket.publicRef, name: request.title }, value);
  }

  // After the service change, a journal that cannot be written still tells
  // the model what happened.
  private journalled(journal: JournalOf<RefEntry>, entry: { publicRef: string; name: string }, value: object): ExecutionResult {
    try {
      const journalId = journal.record({ ...entry, createdAt: this.deps.now?.() ?? Date.now() });
      return { value, journalId };
    } catch (error) {
      throw new AssistantPartialAction(value, error);
    }
  }

  private async folderNow(folderId: string): Promise<Folder & { ancestors: { id: string; name: string }[] }> {
    const listing = await this.api.items(folderId);
    if (listing.folder === null) throw new AssistantError("not_found");
    return { ...listing.folder, ancestors: listing.breadcrumbs.slice(0, -1) };
  }

  // A share by paging the list: at most 20 pages, each cursor once.
  private async findShare(publicRef: string): Promise<ShareRecord> {
    const cursors = new Set<string>();
    let cursor: string | null = null;
    for (let page = 0; page < maxSharePages; page++) {
      const reply = (await this.api.listShares(null, cursor)) as { shares: ShareRecord[]; nextCursor: string | null };
      const found = reply.shares.find((share) => share.publicRef === publicRef);
      if (found !== undefined) {
        if (found.revokedAt !== null) throw new AssistantError("not_found");
        return found;
      }
      if (reply.nextCursor === null) throw new AssistantError("not_found");
      if (cursors.has(reply.nextCursor)) throw new AssistantError("invalid_response");
      cursors.add(reply.nextCursor);
      cursor = reply.nextCursor;
    }
    throw new AssistantError("assistant_limit");
  }

  private async findBucket(publicRef: string): Promise<BucketRecord> {
    const reply = (await this.api.listUploadRequests()) as { requests: BucketRecord[] };
    const found = reply.requests.find((request) => request.publicRef === publicRef);
    if (found === undefined || found.revokedAt !== null) throw new AssistantError("not_found");
    return found;
  }

  async execute(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult | null> {
    switch (item.action.name) {
      case "trash_cloud": {
        const now = await this.sameItem(item.snapshot as CloudItem);
        await this.checkProtection(now, signal);
        if (now.kind === "folder") await this.api.deleteFolder(now.id);
        else await this.api.deleteFile(now.id);
        return { value: { trashed: now.id, retentionDays: 30, targets: [{ name: now.name, itemId: now.id, folderId: "trash" }] } };
      }
      case "move_cloud":
        return this.executeMove(item);
      case "create_folder":
        return item.action.input.location === "cloud" ? this.executeFolder(item, signal) : null;
      case "revoke_other_sessions":
        return this.executeRevokeOthers(item);
      case "set_inbox_enabled":
      case "set_inbox_senders":
      case "rotate_inbox_address":
        return this.executeInbox(item);
      case "tighten_folder_privacy":
        return this.executeTighten(item, signal);
      case "create_share":
        return this.executeShare(item, signal);
      case "create_upload_request":
        return this.executeBucket(item, signal);
      case "open_help": {
        const { epoch } = item.snapshot as { epoch: string };
        const topic = item.action.input.topic as string;
        await this.deps.help!.open(topic, epoch, signal);
        return { value: { opened: true, topic, reversible: false } };
      }
      case "revoke_session":
        return this.executeRevokeSession(item, signal);
      case "revoke_share": {
        const planned = item.snapshot as ShareRecord;
        const now = await this.findShare(planned.publicRef).catch(() => null);
        if (now === null || now.fileId !== planned.fileId) throw changed();
        await this.api.revokeShare(planned.publicRef);
        this.removeJournalled(this.deps.shares, planned.publicRef);
        return { value: { revoked: planned.publicRef, reversible: false } };
      }
      case "revoke_upload_request": {
        const planned = item.snapshot as BucketRecord;
        const now = await this.findBucket(planned.publicRef).catch(() => null);
        if (now === null || now.folderId !== planned.folderId || now.title !== planned.title) throw changed();
        await this.api.revokeUploadRequest(planned.publicRef);
        this.removeJournalled(this.deps.uploadRequests, planned.publicRef);
        return { value: { revoked: planned.publicRef, receivedFilesRemain: true, reversible: false } };
      }
      default:
        return null;
    }
  }

  // A link revoked on purpose leaves nothing for undo to revoke again.
  private removeJournalled(journal: JournalOf<RefEntry>, publicRef: string): void {
    for (const entry of journal.list()) if (entry.publicRef === publicRef) journal.remove(entry.id);
  }

  // Privacy only ever grows here; files already stored are not re-encrypted.
  private async executeTighten(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const planned = item.snapshot as Awaited<ReturnType<CloudActions["folderNow"]>>;
    const level = item.action.input.privacyLevel as Level;
    const check = async () => {
      const now = await this.folderNow(planned.id);
      const sameAncestors = JSON.stringify(now.ancestors) === JSON.stringify(planned.ancestors);
      if (!sameFolder(now, planned) || !sameAncestors) throw changed();
      if (strictness(level) <= strictness(now.effectivePrivacyLevel)) throw new AssistantError("privacy_level_downgrade");
    };
    await check();
    await this.deps.ensureEncryptionKey(signal);
    await check();
    const updated = (await this.api.updateFolder(planned.id, { privacyLevel: level, tightenOnly: true })) as Folder;
    return {
      value: {
        folderId: planned.id,
        name: planned.name,
        privacyLevel: updated.privacyLevel ?? level,
        effectivePrivacyLevel: updated.effectivePrivacyLevel ?? level,
        reversible: false,
        existingFilesReencrypted: false,
      },
    };
  }

  private async executeRevokeSession(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const planned = item.snapshot as Sessions[number];
    const now = (await this.api.listSessions()).find((one) => one.id === planned.id);
    const same =
      now !== undefined && now.deviceName === planned.deviceName && now.current === planned.current && now.createdAt === planned.createdAt;
    if (!same) throw changed();
    const reply = await this.deps.revokeSession(planned.id, signal);
    return { value: { ...(isPlainObject(reply) ? reply : {}), reversible: false } };
  }

  private async executeMove(item: PreparedItem): Promise<ExecutionResult> {
    const { item: planned, plan } = item.snapshot as { item: CloudItem; plan: FolderCreationPlan };
    const now = await this.sameItem(planned);
    // As for uploads: a folder that appeared since under a missing name is
    // someone else's unless this runtime made it.
    const target = await uploadTarget(this.api, item.action.input.folderId as string, plan, this.createdFolders);
    for (const folder of target.created) this.createdFolders.set(folder.id, folder);
    const folderId = target.folder?.id ?? null;
    if (now.kind === "folder") await this.api.updateFolder(now.id, { parentId: folderId });
    else await this.api.updateFile(now.id, { folderId });
    return { value: { moved: now.id, folderId, targets: [{ name: now.name, itemId: now.id, folderId }] } };
  }

  // A new cloud folder: never less private than where it is made.
  private async prepareFolder(call: ToolCall): Promise<PreparedItem> {
    const parent = String(call.input.parent ?? "");
    const plan = await folderCreationPlan(this.api, parent);
    const inherited = plan.existing[plan.existing.length - 1]?.effectivePrivacyLevel ?? "standard";
    const requested = (call.input.privacyLevel as Level | null | undefined) ?? inherited;
    if (strictness(requested) < strictness(inherited)) throw new AssistantError("privacy_level_downgrade");
    const last = plan.existing[plan.existing.length - 1];
    const destination = plan.missing.length > 0 ? parent : (last?.name ?? catalogue().files.cloud);
    const notice = catalogue().privacy.createSummary(destination, requested);
    return this.item(call, String(call.input.name), destination, 0, { plan, level: requested }, notice);
  }

  private async executeFolder(item: PreparedItem, signal: AbortSignal): Promise<ExecutionResult> {
    const { plan, level } = item.snapshot as { plan: FolderCreationPlan; level: Level };
    const parentText = String(item.action.input.parent ?? "");
    const check = async () => {
      if (!samePlan(plan, await folderCreationPlan(this.api, parentText))) throw changed();
    };
    await check();
    if (level !== "standard") {
      await this.deps.ensureEncryptionKey(signal);
      await check();
    }
    const createdFolders: { id: string; name: string; parentId: string | null }[] = [];
    try {
      let parent: Folder | null = plan.existing[plan.existing.length - 1] ?? null;
      for (const name of plan.missing) {
        const made = await this.api.createFolder({ name, ...(parent ? { parentId: parent.id } : {}), privacyLevel: parent?.effectivePrivacyLevel ?? "standard" });
        createdFolders.push({ id: made.id, name: made.name, parentId: parent?.id ?? null });
        parent = made;
      }
      const name = await this.freeFolderName(parent, String(item.action.input.name).normalize("NFC"));
      const folder = await this.api.createFolder({ name, ...(parent ? { parentId: parent.id } : {}), privacyLevel: level });
      return { value: { ...folder, ...(createdFolders.length > 0 ? { createdFolders } : {}) } };
    } catch (error) {
      if (createdFolders.length === 0) throw error;
      throw new AssistantPartialAction({ createdFolders, folderCount: createdFolders.length }, error);
    }
  }

  private async freeFolderName(parent: Folder | null, name: string): Promise<string> {
    const listing = await this.api.items(parent?.id ?? null);
    const taken = new Set(listing.folders.map((folder) => nameKey(folder.name)));
    if (!taken.has(nameKey(name))) return name;
    for (let n = 2; n <= maxFolderNames; n++) {
      const candidate = copyName(name, n);
      if (!taken.has(nameKey(candidate))) return candidate;
    }
    throw new AssistantError("name_conflict");
  }

  private async executeRevokeOthers(item: PreparedItem): Promise<ExecutionResult> {
    const planned = item.snapshot as Sessions;
    const now = await this.api.listSessions();
    const same =
      now.length === planned.length &&
      planned.every((session) =>
        now.some(
          (one) =>
            one.id === session.id &&
            one.deviceName === session.deviceName &&
            one.current === session.current &&
            one.createdAt === session.createdAt,
        ),
      );
    if (!same) throw changed();
    const others = now.filter((session) => !session.current).length;
    if (others > 0) await this.api.revokeOtherSessions();
    return { value: { revoked: others, currentSessionPreserved: true, reversible: false } };
  }

  private async prepareInbox(call: ToolCall): Promise<PreparedItem> {
    const inbox = await this.api.getInbox();
    const texts = catalogue().inbox;
    let destination: string;
    if (call.name === "set_inbox_enabled" && call.input.enabled === true && inbox?.folderId) await this.inboxFolder(inbox.folderId);
    if (call.name === "set_inbox_enabled") destination = call.input.enabled === true ? texts.enableSummary : texts.disableSummary;
    else {
      if (inbox === null) throw new AssistantError("not_found");
      destination =
        call.name === "set_inbox_senders"
          ? texts.senderSummary((call.input.allowedSenders as string[]).join(", "))
          : texts.rotateWarning;
    }
    const snapshot = inbox === null ? null : { address: inbox.address, ...settingsOf(inbox) };
    return this.item(call, texts.title, destination, 0, snapshot);
  }

  // Mail from outside lands only in a standard folder.
  private async inboxFolder(folderId: string): Promise<void> {
    const listing = await this.api.items(folderId);
    const folder = listing.folder;
    if (folder !== null && (folder.encrypted || folder.privacyLevel !== "standard" || folder.effectivePrivacyLevel !== "standard")) {
      throw refusedInbox();
    }
  }

  private async executeInbox(item: PreparedItem): Promise<ExecutionResult> {
    try {
      return await this.changeInbox(item);
    } catch (error) {
      if (error instanceof ApiError && error.code === "processing_not_allowed") throw refusedInbox();
      throw error;
    }
  }

  private async changeInbox(item: PreparedItem): Promise<ExecutionResult> {
    const planned = item.snapshot as (InboxSettings & { address: string }) | null;
    const inbox = await this.api.getInbox();
    const unchanged =
      (planned === null && inbox === null) ||
      (planned !== null && inbox !== null && planned.address === inbox.address && sameSettings(planned, settingsOf(inbox)));
    if (!unchanged) throw changed();
    const message = catalogue().inbox.settingsChanged;
    const input = item.action.input;
    if (item.action.name === "rotate_inbox_address") {
      await this.api.rotateInbox();
      return { value: { ...settingsOf(inbox!), message, addressChanged: true, reversible: false } };
    }
    let before: InboxSettings;
    let after: Inbox;
    if (item.action.name === "set_inbox_enabled") {
      const enabled = input.enabled === true;
      if (inbox === null && !enabled) return { value: { exists: false, enabled: false, changed: false } };
      if (inbox !== null && inbox.enabled === enabled) return { value: { ...settingsOf(inbox), message, changed: false } };
      if (enabled && inbox?.folderId) await this.inboxFolder(inbox.folderId);
      if (inbox === null) {
        const created = await this.api.createInbox();
        before = { ...settingsOf(created), enabled: false };
        after = created.enabled ? created : await this.api.updateInbox({ enabled: true });
      } else {
        before = settingsOf(inbox);
        after = await this.api.updateInbox({ enabled });
      }
    } else {
      const senders = input.allowedSenders as string[];
      const current = settingsOf(inbox!);
      if (sameSettings(current, { ...current, allowedSenders: senders })) {
        return { value: { ...current, message, changed: false } };
      }
      before = current;
      after = await this.api.updateInbox({ allowedSenders: senders });
    }
    const value = { ...settingsOf(after), message, changed: true };
    const addressHash = await this.deps.sha256Hex(after.address.trim().toLowerCase());
    try {
      const journalId = this.deps.inbox.record({ addressHash, before, after: settingsOf(after), createdAt: this.deps.now?.() ?? Date.now() });
      return { value, journalId };
    } catch (error) {
      throw new AssistantPartialAction(value, error);
    }
  }

  // Undo of a link the assistant made: revoked, or already gone.
  async undoShare(id: string): Promise<void> {
    await this.revokeJournalled(this.deps.shares, id, (ref) => this.api.revokeShare(ref));
  }

  async undoUploadRequest(id: string): Promise<void> {
    await this.revokeJournalled(this.deps.uploadRequests, id, (ref) => this.api.revokeUploadRequest(ref));
  }

  private async revokeJournalled(journal: JournalOf<RefEntry>, id: string, revoke: (ref: string) => Promise<void>) {
    const entry = journal.list().find((one) => one.id === id);
    if (entry === undefined) throw new AssistantError("assistant_undo_order");
    try {
      await revoke(entry.publicRef);
    } catch (error) {
      if (!isNotFound(error)) throw error;
    }
    journal.remove(id);
  }

  async undoInbox(id: string): Promise<void> {
    const entry = this.deps.inbox.list().find((one) => one.id === id);
    if (entry === undefined) throw new AssistantError("assistant_undo_order");
    const inbox = await this.api.getInbox();
    if (inbox === null) throw changed();
    const hash = await this.deps.sha256Hex(inbox.address.trim().toLowerCase());
    if (hash !== entry.addressHash || !sameSettings(settingsOf(inbox), entry.after)) throw changed();
    if (entry.before.enabled && entry.before.folderId !== null) await this.inboxFolder(entry.before.folderId);
    await this.api.updateInbox(entry.before);
    try {
      this.deps.inbox.remove(id);
    } catch (error) {
      throw new AssistantPartialAction({ restored: true }, error);
    }
  }
}

