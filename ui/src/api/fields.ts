// Field rules shared by the service's request and reply schemas and by the
// rest of the page: identifiers, item names, privacy levels, key texts,
// hashes, part numbers and a few codes.
// Touches: pure logic.
import { z } from "zod";

// A UUID of versions 1 to 8 and the standard variant, or the nil or max UUID.
const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const nilUuid = "00000000-0000-0000-0000-000000000000";
const maxUuid = "ffffffff-ffff-ffff-ffff-ffffffffffff";

export const idSchema = z
  .string()
  .refine((id) => uuidPattern.test(id) || id === nilUuid || id === maxUuid, { error: "invalid_id" });

// Characters that would let a name hide or reorder what is shown around it.
const bidiControls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/u;
const controlCharacter = /\p{Cc}/u;

export const invalidName = "invalid_name";

function isValidName(name: string): boolean {
  return (
    name.trim() !== "" &&
    [...name].length <= 255 &&
    name !== "." &&
    name !== ".." &&
    !name.includes("/") &&
    !controlCharacter.test(name) &&
    !bidiControls.test(name)
  );
}

// The name of a file or folder as the service stores it: composed (NFC), the
// composed text is what is sent; surrounding spaces are kept.
export const itemNameSchema = z.string().normalize("NFC").refine(isValidName, { error: invalidName });

export const privacyLevelSchema = z.enum(["standard", "private", "vault"]);
export type PrivacyLevel = z.infer<typeof privacyLevelSchema>;

const base64UrlText = "[A-Za-z0-9_-]";

// The text form of a wrapped key: "v1." and 72 bytes in unpadded URL-safe Base64.
export const wrappedKeySchema = z.string().regex(new RegExp(`^v1\\.${base64UrlText}{96}$`));

export const sha256Schema = z.string().regex(/^[0-9a-f]{64}$/);

export const partNumberSchema = z.number().int().min(1).max(10_000);

export const sessionIdSchema = z.string().regex(/^[0-9a-f]{32}$/);

export const emailSchema = z.string().trim().toLowerCase().max(254).pipe(z.email());

// Up to 20 sender addresses, normalised; a repeated address is kept once, first place.
export const allowedSendersSchema = z
  .array(emailSchema)
  .min(1)
  .max(20)
  .transform((addresses) => [...new Set(addresses)]);

export const totpCodeSchema = z.string().regex(/^[0-9]{6}$/);

// A backup code as typed: case, spaces and hyphens do not matter.
export const backupCodeSchema = z
  .string()
  .max(64)
  .overwrite((code) => code.toLowerCase().replace(/[\s-]/g, ""))
  .regex(/^[abcdefghjkmnpqrstvwxyz23456789]{8}$/);

// 32 bytes in unpadded URL-safe Base64: the last character carries 4 bits.
export const passkeyCodeSchema = z.string().regex(new RegExp(`^${base64UrlText}{42}[AEIMQUYcgkosw048]$`));

export const shareModeSchema = z.enum(["link", "send"]);

const hasNoControlCharacter = (text: string) => !controlCharacter.test(text);

export function titleSchema(max: number) {
  return z.string().trim().normalize("NFC").min(1).max(max).refine(hasNoControlCharacter);
}

// 16 bytes in unpadded URL-safe Base64: the last character carries 2 bits.
export const shareIdSchema = z.string().regex(new RegExp(`^${base64UrlText}{21}[AQgw]$`));

export const uploadRequestIdSchema = z.string().regex(new RegExp(`^${base64UrlText}{22}$`));

export const inboxStatusSchema = z.enum([
  "stored",
  "rejected_sender",
  "no_attachments",
  "quota_exceeded",
  "too_large",
  "error",
]);

export const passkeyPurposeSchema = z.enum(["register", "confirm", "mfa"]);

// Text of 1 to `max` UTF-16 units without control characters.
export function plainTextSchema(min: number, max: number) {
  return z.string().min(min).max(max).refine(hasNoControlCharacter);
}

export const maxUploadSize = 50 * 1024 ** 3;
export const uploadSizeSchema = z.number().int().min(0).max(maxUploadSize);

// A whole number of at least 0 within the safe integer range.
export const countSchema = z.number().int().min(0);

// The help's topics, in the order the help shows them; the assistant opens
// one by name.
export const helpTopics = [
  "overview",
  "copies",
  "protected",
  "archive",
  "privacy",
  "recovery",
  "versions",
  "sharing",
  "buckets",
  "faq",
] as const;

export const helpTopicSchema = z.enum(helpTopics);
