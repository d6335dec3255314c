// What the page may send to the service: every request body is checked
// against its schema before it leaves, and the schema's output (composed
// names, normalised codes, filled-in defaults) is what is sent. Bodies are
// strict unless noted: a key the schema does not list is refused.
// Touches: pure logic.
import { z } from "zod";
import {
  allowedSendersSchema,
  backupCodeSchema,
  countSchema,
  emailSchema,
  idSchema,
  itemNameSchema,
  partNumberSchema,
  passkeyCodeSchema,
  plainTextSchema,
  privacyLevelSchema,
  sha256Schema,
  shareModeSchema,
  titleSchema,
  totpCodeSchema,
  uploadSizeSchema,
  wrappedKeySchema,
} from "./fields";

const mimeSchema = z.string().max(255);

export const accountKeysBodySchema = z.strictObject({ wrappedMasterKey: wrappedKeySchema });

export const createFolderSchema = z.strictObject({
  name: itemNameSchema,
  parentId: idSchema.optional(),
  encrypted: z.boolean().optional(),
  privacyLevel: privacyLevelSchema.optional(),
});

export const updateFolderSchema = z.strictObject({
  name: itemNameSchema.optional(),
  // null moves the folder to the top level.
  parentId: idSchema.nullable().optional(),
  protected: z.boolean().optional(),
  encrypted: z.boolean().optional(),
  privacyLevel: privacyLevelSchema.optional(),
  tightenOnly: z.boolean().optional(),
});

export const createUploadSchema = z.strictObject({
  // The caller's idempotency key: a reservation that carries it may be repeated.
  requestId: idSchema.optional(),
  encrypted: z.boolean(),
  name: itemNameSchema,
  folderId: idSchema.optional(),
  size: uploadSizeSchema,
  mime: mimeSchema.optional(),
  sha256: sha256Schema.optional(),
  area: z.enum(["standard", "archive"]).optional(),
});

export const uploadPartsSchema = z.strictObject({
  partNumbers: z
    .array(partNumberSchema)
    .min(1)
    .max(100)
    .refine((numbers) => new Set(numbers).size === numbers.length, { error: "duplicate_part" }),
});

export const completeUploadSchema = z.strictObject({
  wrappedKey: wrappedKeySchema.optional(),
  parts: z
    .array(z.strictObject({ partNumber: partNumberSchema, etag: plainTextSchema(1, 1024) }))
    .min(1)
    .max(10_000)
    .optional(),
});

// eslint-disable-next-line no-control-regex -- these control characters are the point
const forbiddenDescriptionCharacters = /[\u0001-\u0003]/;

export const updateFileSchema = z.strictObject({
  name: itemNameSchema.optional(),
  folderId: idSchema.nullable().optional(),
  // null clears the description.
  description: z
    .string()
    .max(2000)
    .refine((text) => !forbiddenDescriptionCharacters.test(text))
    .nullable()
    .optional(),
  protected: z.boolean().optional(),
});

const trashIdsSchema = z.array(idSchema).max(100);

export const restoreTrashSchema = z
  .strictObject({ fileIds: trashIdsSchema.optional(), folderIds: trashIdsSchema.optional() })
  .refine((selection) => (selection.fileIds?.length ?? 0) + (selection.folderIds?.length ?? 0) > 0, {
    error: "empty_selection",
  });

// Not strict: what the user saw when confirming; other keys are dropped.
export const emptyTrashSchema = z.object({ expectedItems: countSchema, expectedBytes: countSchema });

export const updateInboxSchema = z
  .strictObject({
    enabled: z.boolean().optional(),
    folderId: idSchema.nullable().optional(),
    allowedSenders: allowedSendersSchema.optional(),
  })
  .refine((changes) => Object.values(changes).some((value) => value !== undefined), { error: "no_changes" });

export const mfaCodeSchema = z.strictObject({ code: z.union([totpCodeSchema, backupCodeSchema]) });

export const totpConfirmSchema = z.strictObject({ code: totpCodeSchema });

export const stepUpSchema = z.discriminatedUnion("method", [
  z.strictObject({ method: z.literal("totp"), code: totpCodeSchema }),
  z.strictObject({ method: z.literal("backup"), code: backupCodeSchema }),
  z.strictObject({ method: z.literal("email"), challengeId: idSchema, code: totpCodeSchema }),
]);

export const passkeyCompleteSchema = z.strictObject({ code: passkeyCodeSchema });

export const createShareSchema = z.strictObject({
  fileId: idSchema,
  expectedContentId: idSchema.optional(),
  mode: shareModeSchema,
  expiresInHours: z.number().int().min(1).max(720).default(168),
  password: z.string().max(256).normalize("NFC").min(8).max(128).optional(),
  maxDownloads: z.number().int().min(1).max(1000).optional(),
});

export const createUploadRequestSchema = z.strictObject({
  folderId: idSchema.nullable(),
  title: titleSchema(100),
  maxFiles: z.number().int().min(1).max(1000).optional(),
  maxBytes: z.number().int().min(1_000_000).max(100_000_000_000).optional(),
  expiresInDays: z.number().int().min(1).max(90).default(14),
});

export const reserveVersionSchema = z.strictObject({
  requestId: idSchema,
  expectedCurrentVersionId: idSchema,
  size: uploadSizeSchema,
  encrypted: z.boolean(),
  mime: mimeSchema.optional(),
  sha256: sha256Schema.optional(),
  note: z.string().max(2000).optional(),
});

// A restore carries no content of its own, so no hash and no type.
export const reserveRestoreSchema = reserveVersionSchema.omit({ sha256: true, mime: true });

// Sign-in bodies are checked with the schema's own parse; not strict.
export const signInStartSchema = z.object({
  email: emailSchema,
  inviteCode: z.string().max(64).optional(),
});

export const signInVerifySchema = z.object({
  challengeId: z.string().max(64),
  code: totpCodeSchema,
  deviceName: z.string().trim().min(1).max(100),
});

export type CreateFolderInput = z.input<typeof createFolderSchema>;
export type UpdateFolderInput = z.input<typeof updateFolderSchema>;
export type CreateUploadInput = z.input<typeof createUploadSchema>;
export type CompletedPart = z.input<typeof completeUploadSchema>["parts"] extends (infer P)[] | undefined ? P : never;
export type UpdateFileInput = z.input<typeof updateFileSchema>;
export type RestoreTrashInput = z.input<typeof restoreTrashSchema>;
export type EmptyTrashInput = z.input<typeof emptyTrashSchema>;
export type UpdateInboxInput = z.input<typeof updateInboxSchema>;
export type StepUpInput = z.input<typeof stepUpSchema>;
export type CreateShareInput = z.input<typeof createShareSchema>;
export type CreateUploadRequestInput = z.input<typeof createUploadRequestSchema>;
export type ReserveVersionInput = z.input<typeof reserveVersionSchema>;
export type ReserveRestoreInput = z.input<typeof reserveRestoreSchema>;
export type SignInStartInput = z.input<typeof signInStartSchema>;
export type SignInVerifyInput = z.input<typeof signInVerifySchema>;
