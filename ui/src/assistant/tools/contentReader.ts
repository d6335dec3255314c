// The assistant's reading of local document text within one run's budget:
// 20 files and 40,000 characters, never from a file whose cloud copy is
// private or kept in the vault.
// Touches: pure logic (the calls it is given).
import { AssistantError } from "../errors";
import type { NativeInvoker } from "./invoker";

export const contentLimits = { files: 20, characters: 40_000, perRead: 4_000 } as const;

export type Privacy = "standard" | "private" | "vault" | null;

export interface TextReply {
  name: string;
  kind: "text" | "pdf" | "document" | "unsupported";
  pages?: number;
  chars: number;
  text: string;
}

// The service's view of a cloud file's privacy (encrypted counts as private;
// a stricter level of its folder wins). A failed lookup throws.
export type PrivacyLookup = (fileId: string, signal: AbortSignal) => Promise<Exclude<Privacy, null>>;

const textKinds = new Set(["text", "pdf", "document", "unsupported"]);

function checkedReply(reply: unknown): TextReply {
  const value = reply as Partial<TextReply> | null;
  const valid =
    typeof value === "object" &&
    value !== null &&
    typeof value.text === "string" &&
    typeof value.chars === "number" &&
    typeof value.kind === "string" &&
    textKinds.has(value.kind) &&
    value.chars >= 0 &&
    value.chars <= contentLimits.perRead &&
    [...value.text].length === value.chars &&
    (value.kind !== "unsupported" || value.chars === 0);
  if (!valid) throw new AssistantError("assistant_invalid_response");
  return value as TextReply;
}

export class LocalContentReader {
  private files = 0;
  private characters = 0;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly native: NativeInvoker,
    private readonly lookup: PrivacyLookup,
  ) {}

  // Reads run one after another so that the budget is counted in order.
  read(path: string, signal: AbortSignal): Promise<TextReply> {
    const next = this.queue.then(
      () => this.readNow(path, signal),
      () => this.readNow(path, signal),
    );
    this.queue = next.catch(() => undefined);
    return next;
  }

  private async readNow(path: string, signal: AbortSignal): Promise<TextReply> {
    if (this.files >= contentLimits.files || this.characters >= contentLimits.characters) {
      throw new AssistantError("assistant_content_budget");
    }
    this.files += 1;
    await this.checkSources(path, signal);
    const maxChars = Math.min(contentLimits.perRead, contentLimits.characters - this.characters);
    const reply = checkedReply(await this.native.invoke("assistant_read_local_text", { path, maxChars }, signal));
    if (this.characters + reply.chars > contentLimits.characters) throw new AssistantError("assistant_content_budget");
    this.characters += reply.chars;
    return reply;
  }

  private async checkSources(path: string, signal: AbortSignal): Promise<void> {
    const sources = (await this.native.invoke("assistant_content_sources", { path }, signal)) as {
      fileId: string;
      privacyLevel: Privacy;
    }[];
    const seen = new Set<string>();
    const updates: { fileId: string; privacyLevel: Privacy }[] = [];
    for (const source of Array.isArray(sources) ? sources : []) {
      if (seen.has(source.fileId)) continue;
      seen.add(source.fileId);
      let level = source.privacyLevel;
      if (level === null || level === undefined) {
        level = await this.lookupLevel(source.fileId, signal);
        updates.push({ fileId: source.fileId, privacyLevel: level });
      }
      if (level !== "standard") {
        await this.sendUpdates(updates, signal);
        throw new AssistantError("assistant_content_private_source");
      }
    }
    await this.sendUpdates(updates, signal);
  }

  private async lookupLevel(fileId: string, signal: AbortSignal): Promise<Exclude<Privacy, null>> {
    try {
      return await this.lookup(fileId, signal);
    } catch (error) {
      if (signal.aborted) throw error;
      throw new AssistantError("assistant_content_private_source");
    }
  }

  private async sendUpdates(updates: { fileId: string; privacyLevel: Privacy }[], signal: AbortSignal) {
    if (updates.length > 0) await this.native.invoke("assistant_content_sources", { updates }, signal);
  }
}
