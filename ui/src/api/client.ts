// The service's operations as typed methods of the API client. Identifiers
// that go into a path are checked before anything is sent; bodies are checked
// and normalised by their request schema, replies by their response schema.
// Touches: the native bridge only through transport.ts and the assistant's
// native module.
import { z } from "zod";
import { protectContent } from "../assistant/native";
import { aiMessagesRequestSchema, aiUsageSchema, assistantCapabilities, type AiMessagesInput } from "./assistantSchemas";
import { isInShell, streamingFetch, streamIdleTimeoutMs, streamTimeoutMs } from "./transport";
import { ApiClientCore, localContentEnabled, readJson, uploadGuard, validateBody, type ClientOptions } from "./core";
import { ApiError, ConfirmationCancelled } from "./errors";
import { idSchema, sessionIdSchema, type PrivacyLevel } from "./fields";
import {
  accountKeysBodySchema,
  completeUploadSchema,
  createFolderSchema,
  createShareSchema,
  createUploadRequestSchema,
  createUploadSchema,
  emptyTrashSchema,
  mfaCodeSchema,
  passkeyCompleteSchema,
  reserveRestoreSchema,
  reserveVersionSchema,
  restoreTrashSchema,
  signInStartSchema,
  signInVerifySchema,
  stepUpSchema,
  totpConfirmSchema,
  updateFileSchema,
  updateFolderSchema,
  updateInboxSchema,
  uploadPartsSchema,
  type CompletedPart,
  type CreateFolderInput,
  type CreateShareInput,
  type CreateUploadInput,
  type CreateUploadRequestInput,
  type EmptyTrashInput,
  type ReserveRestoreInput,
  type ReserveVersionInput,
  type RestoreTrashInput,
  type SignInStartInput,
  type SignInVerifyInput,
  type StepUpInput,
  type UpdateFileInput,
  type UpdateFolderInput,
  type UpdateInboxInput,
} from "./requestSchemas";
import {
  accountKeysSchema,
  aiConnectionsSchema,
  backupCodesSchema,
  challengeSchema,
  createdUploadRequestSchema,
  deletedVersionSchema,
  downloadTargetSchema,
  fileSchema,
  fileStateSchema,
  folderSchema,
  folderSourceFilesSchema,
  folderStateSchema,
  hashMatchesSchema,
  inboxSchema,
  itemsSchema,
  meSchema,
  passkeyRequestSchema,
  passkeyStatusSchema,
  presignedPartsSchema,
  reservedUploadSchema,
  restoreResultsSchema,
  revokedSessionsSchema,
  searchResultsSchema,
  securitySchema,
  sessionsSchema,
  shareSchema,
  sharesSchema,
  signInResultSchema,
  stepUpResultSchema,
  totpSetupSchema,
  trashedVersionsSchema,
  trashSchema,
  trashSummarySchema,
  uploadRequestFilesSchema,
  uploadRequestsSchema,
  uploadStateSchema,
  uploadTargetSchema,
  versionDownloadSchema,
  versionReservationSchema,
  versionsSchema,
  type Inbox,
} from "./responseSchemas";

// An identifier for a path; a malformed one throws the schema's error and nothing is sent.
const id = (value: string) => idSchema.parse(value);

// A text the service chose (a passkey request id) goes into a path encoded,
// and never as a dot segment, which would move the request to another path.
const pathTextSchema = z.string().refine((text) => text !== "" && text !== "." && text !== "..");
const pathText = (value: string) => encodeURIComponent(pathTextSchema.parse(value));

// "?k=v&…" of the values given (absent ones left out), percent-encoded; "" when none is.
function query(...pairs: [string, string | null | undefined][]): string {
  const given = pairs.filter((pair): pair is [string, string] => pair[1] !== undefined && pair[1] !== null);
  return given.length === 0 ? "" : `?${given.map(([key, value]) => `${key}=${encodeURIComponent(value)}`).join("&")}`;
}

// A cursor or filter id: checked when given; an empty one counts as not given.
const optionalId = (value: string | null | undefined) => (value ? id(value) : undefined);

const searchLimit = "50";

export interface SourceFileReader {
  folderSourceFileIds(folderId: string): Promise<{ userId: string; fileIds: string[] }>;
}

// Records the folder's files as protected local sources at the given level
// before the folder's privacy is raised or it moves under a stricter parent,
// so that local copies are protected before the change happens on the service.
export async function protectFolderContent(
  client: SourceFileReader,
  folderId: string,
  privacyLevel: PrivacyLevel,
): Promise<void> {
  const { userId, fileIds } = await client.folderSourceFileIds(folderId);
  await protectContent(userId, fileIds, privacyLevel);
}

export class ApiClient extends ApiClientCore {
  // Sign-in, account and security.

  async start(input: SignInStartInput) {
    return this.json("/auth/start", challengeSchema, signInStartSchema.parse(input));
  }

  async verify(input: SignInVerifyInput) {
    return this.json("/auth/verify", signInResultSchema, signInVerifySchema.parse(input));
  }

  async mfa(code: string): Promise<void> {
    await this.request("/auth/mfa", "POST", validateBody(mfaCodeSchema, { code }));
  }

  async logout(): Promise<void> {
    await this.request("/auth/logout", "POST");
  }

  async me(options?: ClientOptions): Promise<z.output<typeof meSchema>> {
    if (options) return this.withOptions(options).me();
    return this.json("/me", meSchema);
  }

  async security() {
    return this.json("/account/security", securitySchema);
  }

  async stepUpEmail() {
    return this.json("/auth/step-up/email", challengeSchema, {});
  }

  async stepUp(input: StepUpInput) {
    return this.json("/auth/step-up", stepUpResultSchema, validateBody(stepUpSchema, input));
  }

  async setupTotp() {
    return this.json("/account/mfa/totp/setup", totpSetupSchema, {});
  }

  async confirmTotp(code: string) {
    return this.json("/account/mfa/totp/confirm", backupCodesSchema, validateBody(totpConfirmSchema, { code }));
  }

  async regenerateBackupCodes() {
    return this.json("/account/mfa/backup-codes", backupCodesSchema, {});
  }

  async disableTotp(): Promise<void> {
    await this.request("/account/mfa/totp", "DELETE");
  }

  async requestPasskeyConfirmation() {
    return this.json("/auth/passkey/requests", passkeyRequestSchema, { purpose: "confirm" });
  }

  async passkeyConfirmationStatus(requestId: string) {
    return this.json(`/auth/passkey/requests/${pathText(requestId)}`, passkeyStatusSchema);
  }

  async completePasskeyConfirmation(requestId: string, code: string): Promise<void> {
    const path = `/auth/passkey/requests/${pathText(requestId)}/complete`;
    await this.request(path, "POST", validateBody(passkeyCompleteSchema, { code }));
  }

  // Asks for a fresh confirmation without sending anything; the assistant asks
  // before it renames or describes a protected item.
  async confirmProtectedRename(): Promise<void> {
    if (!this.requestConfirmation || !(await this.requestConfirmation())) throw new ConfirmationCancelled();
  }

  async accountKeys() {
    return this.json("/account/keys", accountKeysSchema);
  }

  async putAccountKeys(wrappedMasterKey: string) {
    return this.json("/account/keys", accountKeysSchema, validateBody(accountKeysBodySchema, { wrappedMasterKey }), "PUT");
  }

  async listSessions() {
    return this.json("/account/sessions", sessionsSchema);
  }

  async revokeSession(sessionId: string): Promise<void> {
    await this.request(`/account/sessions/${sessionIdSchema.parse(sessionId)}`, "DELETE");
  }

  async revokeOtherSessions() {
    return this.json("/account/sessions/revoke-others", revokedSessionsSchema, {});
  }

  async aiConnections() {
    return this.json("/account/ai-connections", aiConnectionsSchema);
  }

  async revokeAiConnection(connectionId: string): Promise<void> {
    await this.request(`/account/ai-connections/${id(connectionId)}`, "DELETE");
  }

  // null while a signed-in account has no inbox yet.
  async getInbox(): Promise<Inbox | null> {
    try {
      return await this.json("/account/inbox", inboxSchema);
    } catch (error) {
      if (this.token && error instanceof ApiError && error.status === 404 && error.code === "not_found") return null;
      throw error;
    }
  }

  async createInbox() {
    return this.json("/account/inbox", inboxSchema, {});
  }

  async updateInbox(changes: UpdateInboxInput) {
    return this.json("/account/inbox", inboxSchema, validateBody(updateInboxSchema, changes), "PATCH");
  }

  async rotateInbox() {
    return this.json("/account/inbox/rotate", inboxSchema, {});
  }

  // Folders, files, search and trash.

  // The top level when no folder is given.
  async items(folderId?: string | null) {
    return this.json(`/items${query(["folderId", optionalId(folderId)])}`, itemsSchema);
  }

  async search(text: string, folderId?: string | null) {
    return this.json(`/search${query(["q", text], ["limit", searchLimit], ["folderId", optionalId(folderId)])}`, searchResultsSchema);
  }

  async lookupHashes(hashes: string[]) {
    return this.json("/files/lookup-hashes", hashMatchesSchema, { hashes });
  }

  async createFolder(input: CreateFolderInput) {
    return this.json("/folders", folderSchema, validateBody(createFolderSchema, input));
  }

  async folderState(folderId: string) {
    return this.json(`/folders/${id(folderId)}`, folderStateSchema);
  }

  // Inside the shell, local copies of the folder's files are protected before
  // the folder becomes stricter or moves under a stricter parent; a failure
  // there stops the change before it is sent.
  async updateFolder(folderId: string, changes: UpdateFolderInput) {
    const body = validateBody(updateFolderSchema, changes);
    const path = `/folders/${id(folderId)}`;
    if (isInShell()) {
      const level = body.privacyLevel ?? (body.encrypted === true ? "vault" : undefined);
      if (level !== undefined && level !== "standard") await protectFolderContent(this, folderId, level);
      if (body.parentId) {
        const parent = await this.folderState(body.parentId);
        const inherited = parent.folder.effectivePrivacyLevel;
        if (inherited !== "standard") await protectFolderContent(this, folderId, inherited);
      }
    }
    return this.json(path, folderSchema, body, "PATCH");
  }

  async deleteFolder(folderId: string): Promise<void> {
    await this.request(`/folders/${id(folderId)}`, "DELETE");
  }

  async folderSourceFileIds(folderId: string) {
    return this.json(`/folders/${id(folderId)}/source-file-ids`, folderSourceFilesSchema);
  }

  async fileState(fileId: string) {
    return this.json(`/files/${id(fileId)}`, fileStateSchema);
  }

  async updateFile(fileId: string, changes: UpdateFileInput) {
    const path = `/files/${id(fileId)}`;
    return this.json(path, fileSchema, validateBody(updateFileSchema, changes), "PATCH");
  }

  async deleteFile(fileId: string): Promise<void> {
    await this.request(`/files/${id(fileId)}`, "DELETE");
  }

  async download(fileId: string) {
    return this.json(`/files/${id(fileId)}/download`, downloadTargetSchema);
  }

  async trash() {
    return this.json("/trash", trashSchema);
  }

  async emptyTrash(expectation: EmptyTrashInput) {
    return this.json("/trash/empty", trashSummarySchema, validateBody(emptyTrashSchema, expectation));
  }

  // Resolves when everything was restored; otherwise throws an AggregateError
  // of ApiError(409, code), one for each item left in the trash.
  async restoreTrash(selection: RestoreTrashInput): Promise<void> {
    const response = await this.request("/trash/restore", "POST", validateBody(restoreTrashSchema, selection));
    if (response.status === 204) return;
    const parsed = restoreResultsSchema.safeParse(await readJson(response));
    if (!parsed.success) throw new ApiError(response.status, "invalid_response");
    const failures = parsed.data.results.flatMap((result) =>
      result.restored ? [] : [new ApiError(409, result.error)],
    );
    if (failures.length > 0) throw new AggregateError(failures, failures.map((failure) => failure.code).join(" "));
  }

  async listTrashedVersions(cursor?: string | null) {
    return this.json(`/trash/versions${query(["cursor", optionalId(cursor)])}`, trashedVersionsSchema);
  }

  // Versions.

  async listVersions(fileId: string, cursor?: string | null, includeDeleted = false) {
    const filter = query(["cursor", optionalId(cursor)], ["includeDeleted", includeDeleted ? "1" : undefined]);
    return this.json(`/files/${id(fileId)}/versions${filter}`, versionsSchema);
  }

  async downloadVersion(fileId: string, versionId: string) {
    return this.json(`/files/${id(fileId)}/versions/${id(versionId)}/download`, versionDownloadSchema);
  }

  async reserveVersion(fileId: string, input: ReserveVersionInput) {
    const path = `/files/${id(fileId)}/versions?reserve=1`;
    return this.json(path, versionReservationSchema, validateBody(reserveVersionSchema, input));
  }

  async reserveRestoreVersion(fileId: string, versionId: string, input: ReserveRestoreInput) {
    const path = `/files/${id(fileId)}/versions/${id(versionId)}/restore?reserve=1`;
    return this.json(path, versionReservationSchema, validateBody(reserveRestoreSchema, input));
  }

  async deleteVersion(fileId: string, versionId: string) {
    return this.json(`/files/${id(fileId)}/versions/${id(versionId)}`, deletedVersionSchema, undefined, "DELETE");
  }

  // Uploads.

  async createUpload(input: CreateUploadInput) {
    return this.json("/uploads", uploadTargetSchema, validateBody(createUploadSchema, input));
  }

  async reserveUpload(input: CreateUploadInput) {
    return this.json("/uploads?reserve=1", reservedUploadSchema, validateBody(createUploadSchema, input));
  }

  async presignUpload(uploadId: string, expectedContentId?: string | null) {
    return this.json(`/uploads/${id(uploadId)}/presign${uploadGuard(expectedContentId)}`, uploadTargetSchema, {});
  }

  async uploadState(uploadId: string, expectedContentId?: string | null) {
    return this.json(`/uploads/${id(uploadId)}${uploadGuard(expectedContentId)}`, uploadStateSchema);
  }

  async renewUpload(uploadId: string, expectedContentId?: string | null): Promise<void> {
    await this.request(`/uploads/${id(uploadId)}/lease${uploadGuard(expectedContentId)}`, "POST");
  }

  async uploadParts(uploadId: string, partNumbers: number[], expectedContentId?: string | null) {
    const path = `/uploads/${id(uploadId)}/parts${uploadGuard(expectedContentId)}`;
    return this.json(path, presignedPartsSchema, validateBody(uploadPartsSchema, { partNumbers }));
  }

  async completeUpload(
    uploadId: string,
    parts?: CompletedPart[] | null,
    wrappedKey?: string | null,
    expectedContentId?: string | null,
  ) {
    const path = `/uploads/${id(uploadId)}/complete${uploadGuard(expectedContentId)}`;
    const body = validateBody(completeUploadSchema, { parts: parts ?? undefined, wrappedKey: wrappedKey ?? undefined });
    return this.json(path, fileSchema, body);
  }

  async abortUpload(uploadId: string, expectedContentId?: string | null): Promise<void> {
    await this.request(`/uploads/${id(uploadId)}${uploadGuard(expectedContentId)}`, "DELETE");
  }

  // Shares and upload requests.

  async createShare(input: CreateShareInput) {
    return this.json("/shares", shareSchema, validateBody(createShareSchema, input));
  }

  async listShares(fileId?: string | null, cursor?: string | null) {
    return this.json(`/shares${query(["fileId", optionalId(fileId)], ["cursor", optionalId(cursor)])}`, sharesSchema);
  }

  async revokeShare(publicRef: string): Promise<void> {
    await this.request(`/shares/${id(publicRef)}`, "DELETE");
  }

  async createUploadRequest(input: CreateUploadRequestInput) {
    return this.json("/upload-requests", createdUploadRequestSchema, validateBody(createUploadRequestSchema, input));
  }

  async listUploadRequests() {
    return this.json("/upload-requests", uploadRequestsSchema);
  }

  async revokeUploadRequest(publicRef: string): Promise<void> {
    await this.request(`/upload-requests/${id(publicRef)}`, "DELETE");
  }

  async listUploadRequestFiles(publicRef: string, cursor?: string | null) {
    const path = `/upload-requests/${id(publicRef)}/files${query(["cursor", optionalId(cursor)])}`;
    return this.json(path, uploadRequestFilesSchema);
  }

  // Assistant.

  // The model's streamed reply, whatever its status: no retries, no
  // confirmation, no error-body mapping; the assistant reads status and events.
  async aiMessages(input: AiMessagesInput, signal?: AbortSignal | null): Promise<Response> {
    const capabilities = assistantCapabilities.filter(
      (capability) => capability !== "read_local_text" || localContentEnabled(),
    );
    const body = validateBody(aiMessagesRequestSchema, { ...input, capabilities });
    try {
      return await streamingFetch(
        this.url("/ai/messages"),
        {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.token ?? ""}` },
          body: JSON.stringify(body),
        },
        { signal, timeoutMs: streamTimeoutMs, idleTimeoutMs: streamIdleTimeoutMs },
      );
    } catch (error) {
      if (signal?.aborted || error instanceof ApiError) throw error;
      throw new ApiError(0, "network");
    }
  }

  async aiUsage() {
    return this.json("/ai/usage", aiUsageSchema);
  }
}
