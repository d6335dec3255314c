'use strict';
// Request bodies as the service accepts them: exactly as strict as the page
// builds them (a key a strict body does not list is refused), with the same
// field rules. A refused body is 400 "invalid_name" when every fault is the
// name rule, else 400 "invalid_request".
const { z } = require('zod');

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const isId = (id) => typeof id === 'string'
  && (uuidPattern.test(id) || id === '00000000-0000-0000-0000-000000000000' || id === 'ffffffff-ffff-ffff-ffff-ffffffffffff');
const idSchema = z.string().refine(isId);

const bidiControls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/u;
const controlCharacter = /\p{Cc}/u;

const isValidName = (name) => name.trim() !== '' && [...name].length <= 255 && name !== '.' && name !== '..'
  && !name.includes('/') && !controlCharacter.test(name) && !bidiControls.test(name);

const INVALID_NAME = 'invalid_name';
const itemNameSchema = z.string().normalize('NFC').refine(isValidName, { error: INVALID_NAME });
const privacyLevelSchema = z.enum(['standard', 'private', 'vault']);
const wrappedKeySchema = z.string().regex(/^v1\.[A-Za-z0-9_-]{96}$/);
const sha256Schema = z.string().regex(/^[0-9a-f]{64}$/);
const partNumberSchema = z.number().int().min(1).max(10000);
const uploadSizeSchema = z.number().int().min(0).max(50 * 1024 ** 3);
const countSchema = z.number().int().min(0);
const mimeSchema = z.string().max(255);
const plainText = (min, max) => z.string().min(min).max(max).refine((t) => !controlCharacter.test(t));
const emailSchema = z.string().trim().toLowerCase().max(254).pipe(z.email());

const schemas = {
  empty: z.strictObject({}),
  accountKeys: z.strictObject({ wrappedMasterKey: wrappedKeySchema }),
  createFolder: z.strictObject({
    name: itemNameSchema,
    parentId: idSchema.optional(),
    encrypted: z.boolean().optional(),
    privacyLevel: privacyLevelSchema.optional(),
  }),
  updateFolder: z.strictObject({
    name: itemNameSchema.optional(),
    parentId: idSchema.nullable().optional(),
    protected: z.boolean().optional(),
    encrypted: z.boolean().optional(),
    privacyLevel: privacyLevelSchema.optional(),
    tightenOnly: z.boolean().optional(),
  }),
  createUpload: z.strictObject({
    requestId: idSchema.optional(),
    encrypted: z.boolean(),
    name: itemNameSchema,
    folderId: idSchema.optional(),
    size: uploadSizeSchema,
    mime: mimeSchema.optional(),
    sha256: sha256Schema.optional(),
    area: z.enum(['standard', 'archive']).optional(),
  }),
  uploadParts: z.strictObject({
    partNumbers: z.array(partNumberSchema).min(1).max(100)
      .refine((numbers) => new Set(numbers).size === numbers.length),
  }),
  completeUpload: z.strictObject({
    wrappedKey: wrappedKeySchema.optional(),
    parts: z.array(z.strictObject({ partNumber: partNumberSchema, etag: plainText(1, 1024) })).min(1).max(10000).optional(),
  }),
  updateFile: z.strictObject({
    name: itemNameSchema.optional(),
    folderId: idSchema.nullable().optional(),
    description: z.string().max(2000).refine((t) => !/[\u0001-\u0003]/.test(t)).nullable().optional(),
    protected: z.boolean().optional(),
  }),
  restoreTrash: z.strictObject({ fileIds: z.array(idSchema).max(100).optional(), folderIds: z.array(idSchema).max(100).optional() })
    .refine((s) => (s.fileIds?.length ?? 0) + (s.folderIds?.length ?? 0) > 0),
  // Not strict: what the user saw when confirming; other keys are dropped.
  emptyTrash: z.object({ expectedItems: countSchema, expectedBytes: countSchema }),
  lookupHashes: z.object({ hashes: z.array(sha256Schema).max(1000) }),
  reserveVersion: z.strictObject({
    requestId: idSchema,
    expectedCurrentVersionId: idSchema,
    size: uploadSizeSchema,
    encrypted: z.boolean(),
    mime: mimeSchema.optional(),
    sha256: sha256Schema.optional(),
    note: z.string().max(2000).optional(),
  }),
  reserveRestore: z.strictObject({
    requestId: idSchema,
    expectedCurrentVersionId: idSchema,
    size: uploadSizeSchema,
    encrypted: z.boolean(),
    note: z.string().max(2000).optional(),
  }),
  createShare: z.strictObject({
    fileId: idSchema,
    expectedContentId: idSchema.optional(),
    mode: z.enum(['link', 'send']),
    expiresInHours: z.number().int().min(1).max(720),
    password: z.string().max(256).normalize('NFC').min(8).max(128).optional(),
    maxDownloads: z.number().int().min(1).max(1000).optional(),
  }),
  createUploadRequest: z.strictObject({
    folderId: idSchema.nullable(),
    title: z.string().normalize('NFC').trim().min(1).max(100).refine((t) => !controlCharacter.test(t)),
    maxFiles: z.number().int().min(1).max(1000).optional(),
    maxBytes: z.number().int().min(1_000_000).max(100_000_000_000).optional(),
    expiresInDays: z.number().int().min(1).max(90),
  }),
  // A sender's upload through a request (the stand-in's own route).
  receiveFile: z.strictObject({
    name: itemNameSchema,
    size: uploadSizeSchema,
    uploaderName: plainText(1, 100).nullable().optional(),
  }),
  // Sign-in bodies are not strict.
  signInStart: z.object({ email: emailSchema, inviteCode: z.string().max(64).optional() }),
  signInVerify: z.object({
    challengeId: z.string().max(64),
    code: z.string().regex(/^[0-9]{6}$/),
    deviceName: z.string().trim().min(1).max(100),
  }),
};

// The schema's output, or the code of the refusal.
function check(schema, body) {
  const result = schema.safeParse(body);
  if (result.success) return { value: result.data };
  const onlyName = result.error.issues.every((issue) => issue.message === INVALID_NAME);
  return { error: onlyName ? INVALID_NAME : 'invalid_request' };
}

module.exports = { schemas, check, isId, isValidName };
