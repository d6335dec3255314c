// The service as the page knows it: every JSON reply is checked against its
// schema before any caller sees it, and callers receive the schema's output.
// Objects drop keys they do not list, except those built with strictObject,
// for which an unlisted key makes the reply invalid. Times are milliseconds
// since the Unix epoch.
// Touches: pure logic.
import { z } from "zod";
import {
  allowedSendersSchema,
  countSchema,
  idSchema,
  inboxStatusSchema,
  passkeyPurposeSchema,
  privacyLevelSchema,
  sessionIdSchema,
  sha256Schema,
  shareIdSchema,
  shareModeSchema,
  uploadRequestIdSchema,
  wrappedKeySchema,
} from "./fields";

const timeSchema = z.number();
const integerTimeSchema = z.number().int();
const nullableTime = timeSchema.nullable();
const nullableId = idSchema.nullable();

function isAbsoluteUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

function isHttpsUrl(text: string): boolean {
  return isAbsoluteUrl(text) && new URL(text).protocol === "https:";
}

// A link the page only shows or copies.
const urlSchema = z.string().refine(isAbsoluteUrl);
// A URL the page opens in the browser or hands to the transfers: https only,
// so that no reply can send file contents, keys or the user elsewhere.
const httpsUrlSchema = z.string().refine(isHttpsUrl);
const headerValuesSchema = z.record(z.string(), z.string());
const tenCodesSchema = z.array(z.string()).length(10);

// Items.

export const folderSchema = z.object({
  privacyLevel: privacyLevelSchema,
  // The level that applies, which may come from an ancestor.
  effectivePrivacyLevel: privacyLevelSchema,
  id: idSchema,
  name: z.string(),
  encrypted: z.boolean(),
  protected: z.boolean(),
});

export const fileSchema = z.object({
  privacyLevel: privacyLevelSchema,
  currentVersionId: idSchema,
  versionCount: z.number().int().min(1),
  currentVersionNumber: z.number().int().positive().optional(),
  id: idSchema,
  name: z.string(),
  size: z.number(),
  mime: z.string().nullable(),
  area: z.enum(["standard", "archive"]),
  encrypted: z.boolean(),
  protected: z.boolean(),
  description: z.string().nullable(),
  // A file in the Archive cannot be deleted before this time.
  lockedUntil: nullableTime,
  createdAt: timeSchema,
  updatedAt: timeSchema,
});

export const fileStateSchema = z.object({ file: fileSchema, folderId: nullableId, deleted: z.boolean() });

export const folderStateSchema = z.object({ folder: folderSchema, parentId: nullableId, deleted: z.boolean() });

export const itemsSchema = z.object({
  // null at the top level.
  folder: folderSchema.nullable(),
  breadcrumbs: z.array(z.object({ id: idSchema, name: z.string() })),
  folders: z.array(folderSchema),
  files: z.array(fileSchema),
});

export const folderSourceFilesSchema = z.object({
  userId: idSchema,
  fileIds: z.array(idSchema).max(100_000),
});

export const hashMatchesSchema = z.object({
  matches: z.array(
    z.object({
      sha256: sha256Schema,
      files: z.array(z.object({ id: idSchema, name: z.string(), folderId: nullableId, path: z.string() })),
    }),
  ),
});

export const searchSnippetSchema = z.object({
  text: z.string(),
  highlights: z.array(z.tuple([countSchema, countSchema])),
});

export const searchResultsSchema = z.object({
  results: z.array(
    z.discriminatedUnion("type", [
      z.object({ type: z.literal("folder"), folder: folderSchema, path: z.string() }),
      z.object({ type: z.literal("file"), file: fileSchema, path: z.string(), snippet: searchSnippetSchema }),
    ]),
  ),
});

// Uploads and downloads.

const uploadIds = { fileId: idSchema, contentId: idSchema };

const singleUploadTarget = z.object({
  ...uploadIds,
  method: z.literal("single"),
  encrypted: z.boolean(),
  // Headers the PUT must carry.
  headers: headerValuesSchema.optional(),
  url: httpsUrlSchema,
  expiresAt: timeSchema,
});

const multipartUploadTarget = z.object({
  ...uploadIds,
  method: z.literal("multipart"),
  encrypted: z.boolean(),
  partSize: z.number(),
  partCount: z.number(),
});

export const uploadTargetSchema = z.discriminatedUnion("method", [singleUploadTarget, multipartUploadTarget]);

// A reservation of a single-body upload keeps only its ids: the URL comes
// later from the presign call.
export const reservedUploadSchema = z.union([
  z.object({ ...uploadIds, method: z.literal("single"), encrypted: z.boolean() }),
  uploadTargetSchema,
]);

export const uploadStateSchema = z.discriminatedUnion("status", [
  z.object({ status: z.literal("pending") }),
  z.object({ status: z.literal("ready"), file: fileSchema }),
]);

export const presignedPartsSchema = z.object({
  parts: z.array(z.object({ partNumber: z.number(), url: httpsUrlSchema, headers: headerValuesSchema.optional() })),
  expiresAt: timeSchema,
});

export const downloadTargetSchema = z.discriminatedUnion("encrypted", [
  z.object({ contentId: idSchema, url: httpsUrlSchema, expiresAt: timeSchema, encrypted: z.literal(false) }),
  z.object({
    url: httpsUrlSchema,
    expiresAt: timeSchema,
    encrypted: z.literal(true),
    contentId: idSchema,
    wrappedKey: wrappedKeySchema,
  }),
]);

// Trash.

export const trashSummarySchema = z.object({ items: countSchema, files: countSchema, bytes: countSchema });

const trashTimes = { deletedAt: timeSchema, purgeAt: timeSchema };

export const trashSchema = z.object({
  summary: trashSummarySchema.optional(),
  folders: z.array(
    folderSchema.extend({ ...trashTimes, fileCount: countSchema.optional(), size: z.number().min(0).optional() }),
  ),
  files: z.array(fileSchema.extend(trashTimes)),
});

const itemKind = z.enum(["file", "folder"]);

export const restoreResultsSchema = z.object({
  results: z.array(
    z.discriminatedUnion("restored", [
      z.object({ id: idSchema, kind: itemKind, restored: z.literal(true) }),
      // "error" is an error code.
      z.object({ id: idSchema, kind: itemKind, restored: z.literal(false), error: z.string() }),
    ]),
  ),
});

// Versions: strict throughout.

const versionShape = {
  id: idSchema,
  fileId: idSchema,
  number: z.number().int().positive(),
  current: z.boolean(),
  status: z.enum(["pending", "ready"]),
  size: countSchema,
  privacyLevel: privacyLevelSchema,
  processingAllowed: z.boolean(),
  sha256: sha256Schema.nullable().optional(),
  createdAt: timeSchema,
  deviceName: z.string().nullable(),
  note: z.string().nullable(),
  lockedUntil: nullableTime,
  deletedAt: nullableTime,
  purgeAt: nullableTime,
};

export const versionSchema = z.strictObject(versionShape);

const cursorSchema = nullableId;

export const versionsSchema = z.strictObject({
  versions: z.array(versionSchema).max(100),
  currentVersionId: idSchema,
  nextCursor: cursorSchema,
});

// Fits both a download target and the version's file facts; keeps the keys of both.
export const versionDownloadSchema = z.intersection(
  downloadTargetSchema,
  z.object({ fileName: z.string(), size: z.number(), number: z.number() }),
);

export const versionReservationSchema = z.discriminatedUnion("status", [
  z.strictObject({ status: z.literal("unchanged"), file: fileSchema }),
  z.strictObject({ status: z.literal("ready"), file: fileSchema, version: versionSchema }),
  z.strictObject({
    status: z.literal("pending"),
    upload: reservedUploadSchema,
    version: versionSchema,
    source: versionDownloadSchema.optional(),
  }),
]);

export const deletedVersionSchema = z.strictObject({ file: fileSchema.nullable(), trashedFile: z.boolean() });

export const trashedVersionsSchema = z.strictObject({
  versions: z.array(z.strictObject({ ...versionShape, fileName: z.string(), folderId: nullableId })).max(100),
  nextCursor: cursorSchema,
});

// Shares and upload requests.

export const shareSchema = z.strictObject({
  id: shareIdSchema,
  publicRef: idSchema,
  url: urlSchema,
  mode: shareModeSchema,
  expiresAt: timeSchema,
  maxDownloads: z.number().nullable(),
  passwordProtected: z.boolean(),
  encrypted: z.boolean(),
});

export const sharesSchema = z.strictObject({
  shares: z
    .array(
      z.strictObject({
        publicRef: idSchema,
        fileId: idSchema,
        fileName: z.string(),
        mode: shareModeSchema,
        expiresAt: timeSchema,
        maxDownloads: z.number().nullable(),
        downloadCount: z.number(),
        passwordProtected: z.boolean(),
        revokedAt: nullableTime,
        createdAt: timeSchema,
        lastDownloadAt: nullableTime,
        lockedUntil: nullableTime,
        state: z.enum(["active", "expired", "exhausted", "revoked", "locked"]),
      }),
    )
    .max(100),
  nextCursor: cursorSchema,
});

export const uploadRequestSchema = z.object({
  publicRef: idSchema,
  folderId: nullableId,
  title: z.string(),
  maxFiles: z.number().nullable(),
  maxBytes: z.number().nullable(),
  reservedFiles: z.number(),
  reservedBytes: z.number(),
  completedFiles: z.number().default(0),
  completedBytes: z.number().default(0),
  expiresAt: timeSchema,
  revokedAt: nullableTime,
  createdAt: timeSchema,
  lastUploadAt: nullableTime,
  state: z.enum(["active", "expired", "full", "revoked"]),
});

export const createdUploadRequestSchema = uploadRequestSchema.extend({ id: uploadRequestIdSchema, url: urlSchema });

export const uploadRequestsSchema = z.object({ requests: z.array(uploadRequestSchema) });

export const uploadRequestFilesSchema = z.strictObject({
  files: z
    .array(
      z.strictObject({
        id: idSchema,
        name: z.string(),
        size: z.number(),
        uploaderName: z.string().nullable(),
        createdAt: timeSchema,
      }),
    )
    .max(100),
  nextCursor: cursorSchema,
});

// Account, sign-in and security.

// The body of a non-2xx answer; "error" is the error code.
export const errorBodySchema = z.object({ error: z.string() });

export const challengeSchema = z.object({ challengeId: z.string(), expiresAt: timeSchema });

export const signInResultSchema = z.object({
  mfaRequired: z.boolean(),
  // The session token.
  token: z.string(),
  expiresAt: timeSchema,
  user: z.object({ id: z.string(), email: z.email() }),
});

export const meSchema = z.object({
  id: z.string(),
  email: z.email(),
  quotaBytes: z.number(),
  usedBytes: z.number(),
  createdAt: timeSchema,
});

export const accountKeysSchema = z.object({ wrappedMasterKey: wrappedKeySchema, createdAt: integerTimeSchema });

export const securitySchema = z.object({
  totpEnabled: z.boolean(),
  passkeyCount: countSchema,
  backupCodesRemaining: countSchema,
  stepUpValidUntil: nullableTime,
});

export const stepUpResultSchema = z.object({ validUntil: timeSchema });

export const totpSetupSchema = z.object({ secret: z.string(), otpauthUri: z.string() });

export const backupCodesSchema = z.object({ backupCodes: tenCodesSchema });

export const passkeyRequestSchema = z.object({
  requestId: z.string(),
  // Opened in the browser.
  url: httpsUrlSchema,
  expiresAt: timeSchema,
});

export const passkeyStatusSchema = z.object({
  status: z.enum(["pending", "verified", "completed", "failed"]),
  purpose: passkeyPurposeSchema,
  expiresAt: timeSchema,
  stepUpValidUntil: timeSchema.optional(),
  backupCodes: tenCodesSchema.optional(),
});

export const sessionsSchema = z.array(
  z.object({
    id: sessionIdSchema,
    deviceName: z.string(),
    createdAt: integerTimeSchema,
    lastUsedAt: integerTimeSchema,
    current: z.boolean(),
    pendingMfa: z.boolean(),
  }),
);

export const revokedSessionsSchema = z.object({ revoked: countSchema });

export const aiConnectionsSchema = z.array(
  z.object({
    id: idSchema,
    clientName: z.string(),
    redirectHost: z.string(),
    scopes: z.array(z.string()),
    createdAt: timeSchema,
    expiresAt: timeSchema,
  }),
);

export const inboxMessageSchema = z.object({
  id: idSchema,
  user_id: idSchema,
  received_at: integerTimeSchema,
  sender: z.string(),
  subject: z.string().nullable(),
  status: inboxStatusSchema,
  count: z.number().int().positive(),
  files_stored: z.number().int().min(0).max(20),
});

export const inboxSchema = z.object({
  address: z.email(),
  enabled: z.boolean(),
  folderId: nullableId,
  // 1 to 20 addresses: an empty list is an invalid reply.
  allowedSenders: allowedSendersSchema,
  recent: z.array(inboxMessageSchema).max(20),
});

export type Folder = z.infer<typeof folderSchema>;
export type FileItem = z.infer<typeof fileSchema>;
export type FileState = z.infer<typeof fileStateSchema>;
export type FolderState = z.infer<typeof folderStateSchema>;
export type Items = z.infer<typeof itemsSchema>;
export type FolderSourceFiles = z.infer<typeof folderSourceFilesSchema>;
export type HashMatches = z.infer<typeof hashMatchesSchema>;
export type SearchResults = z.infer<typeof searchResultsSchema>;
export type UploadTarget = z.infer<typeof uploadTargetSchema>;
export type ReservedUpload = z.infer<typeof reservedUploadSchema>;
export type UploadState = z.infer<typeof uploadStateSchema>;
export type PresignedParts = z.infer<typeof presignedPartsSchema>;
export type DownloadTarget = z.infer<typeof downloadTargetSchema>;
export type TrashSummary = z.infer<typeof trashSummarySchema>;
export type Trash = z.infer<typeof trashSchema>;
export type RestoreResults = z.infer<typeof restoreResultsSchema>;
export type Version = z.infer<typeof versionSchema>;
export type Versions = z.infer<typeof versionsSchema>;
export type VersionDownload = z.infer<typeof versionDownloadSchema>;
export type VersionReservation = z.infer<typeof versionReservationSchema>;
export type DeletedVersion = z.infer<typeof deletedVersionSchema>;
export type TrashedVersions = z.infer<typeof trashedVersionsSchema>;
export type Share = z.infer<typeof shareSchema>;
export type Shares = z.infer<typeof sharesSchema>;
export type UploadRequest = z.infer<typeof uploadRequestSchema>;
export type CreatedUploadRequest = z.infer<typeof createdUploadRequestSchema>;
export type UploadRequests = z.infer<typeof uploadRequestsSchema>;
export type UploadRequestFiles = z.infer<typeof uploadRequestFilesSchema>;
export type Challenge = z.infer<typeof challengeSchema>;
export type SignInResult = z.infer<typeof signInResultSchema>;
export type Me = z.infer<typeof meSchema>;
export type AccountKeys = z.infer<typeof accountKeysSchema>;
export type Security = z.infer<typeof securitySchema>;
export type StepUpResult = z.infer<typeof stepUpResultSchema>;
export type TotpSetup = z.infer<typeof totpSetupSchema>;
export type BackupCodes = z.infer<typeof backupCodesSchema>;
export type PasskeyRequest = z.infer<typeof passkeyRequestSchema>;
export type PasskeyStatus = z.infer<typeof passkeyStatusSchema>;
export type Sessions = z.infer<typeof sessionsSchema>;
export type RevokedSessions = z.infer<typeof revokedSessionsSchema>;
export type AiConnections = z.infer<typeof aiConnectionsSchema>;
export type Inbox = z.infer<typeof inboxSchema>;
