// The native helpers that sharing and upload links use: the file key of an
// encrypted file for a link's fragment, the clipboard and QR-code matrices.
// Touches: bridge (invoke).
import { z } from "zod";
import { ApiError, MessageError } from "../../api/errors";
import { invoke } from "../../shell";

// The file key as 43 base64url characters (unchecked here: the caller checks
// its form before putting it into a link).
export async function shareFileKey(userId: string, contentId: string, wrappedKey: string): Promise<string> {
  const reply = await invoke("share_file_key", { userId, contentId, wrappedKey });
  if (typeof reply !== "string") throw new ApiError(0, "crypto_failed");
  return reply;
}

// Puts an ASCII text (a link) on the clipboard. The shell's refusals speak
// of backup codes; failed(), where given, tells instead what could not be
// copied.
export async function copyText(text: string, failed?: () => string): Promise<void> {
  try {
    await invoke("clipboard_write", { text });
  } catch (error) {
    if (failed !== undefined && isClipboardRefusal(error)) throw new MessageError(failed);
    throw error;
  }
}

function isClipboardRefusal(error: unknown): boolean {
  const code = error instanceof ApiError ? error.code : error;
  return typeof code === "string" && code.startsWith("clipboard_");
}

export interface QrMatrix {
  size: number;
  // size × size, row by row from the top left; true is dark.
  modules: boolean[];
}

const qrMatrixSchema = z
  .object({ size: z.number().int().min(21).max(177), modules: z.array(z.boolean()) })
  .refine((matrix) => matrix.modules.length === matrix.size * matrix.size);

export async function qrMatrix(text: string): Promise<QrMatrix> {
  const reply = qrMatrixSchema.safeParse(await invoke("qr_matrix", { text }));
  if (!reply.success) throw new ApiError(0, "qr_failed");
  return reply.data;
}
