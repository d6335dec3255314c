// A request to upload contracts, invoices or bills: uploads without a target
// go to the folder of that kind, and only single documents and scans may go.
// Touches: pure logic.
import type { ContentBlock, Message } from "../contract/messages";

export type DocumentFolder = "Umowy" | "Faktury" | "Rachunki";

const verbs = ["wrzuc", "wyslij", "przeslij", "dodaj", "upload", "send", "put"];
const continuations = new Set(["ale", "tylko", "rowniez", "tez", "jeszcze", "przejrzyj", "szukaj", "sprawdz"]);
const kinds: { folder: DocumentFolder; prefix: string; words: string[] }[] = [
  { folder: "Umowy", prefix: "umow", words: ["contract", "contracts"] },
  { folder: "Faktury", prefix: "faktur", words: ["invoice", "invoices"] },
  { folder: "Rachunki", prefix: "rachunk", words: ["bill", "bills"] },
];
const documentExtensions = new Set(["pdf", "doc", "docx", "odt", "pages", "rtf", "txt"]);
const scanExtensions = new Set(["png", "jpg", "jpeg", "tif", "tiff", "heic"]);

// Without diacritics ("ł" read as "l"), in lower case.
export function foldText(text: string): string {
  return text
    .toLowerCase()
    .replace(/ł/g, "l")
    .normalize("NFD")
    .replace(/\p{M}/gu, "");
}

const wordsOf = (text: string) => foldText(text).split(/[^\p{L}\p{N}]+/u).filter((word) => word !== "");

// The text the user typed: a plain message, or its first text block (the
// blocks after it carry the attached context, not the user's words).
function typedText(message: Message): string | null {
  if (message.role !== "user") return null;
  if (typeof message.content === "string") return message.content;
  const first = (message.content as ContentBlock[])[0];
  return first?.type === "text" && typeof first.text === "string" ? first.text : null;
}

function requestedFolder(words: readonly string[]): DocumentFolder | null {
  if (!words.some((word) => verbs.some((verb) => word.startsWith(verb)))) return null;
  for (const kind of kinds) {
    if (words.some((word) => word.startsWith(kind.prefix) || kind.words.includes(word))) return kind.folder;
  }
  return null;
}

// The folder the user's newest request points uploads to; a message that
// only adds to an earlier one lets the earlier one decide.
export function documentUploadFolder(messages: readonly Message[]): DocumentFolder | null {
  for (let index = messages.length - 1; index >= 0; index--) {
    const text = typedText(messages[index]!);
    if (text === null) continue;
    const words = wordsOf(text);
    const folder = requestedFolder(words);
    if (folder !== null) return folder;
    if (words.length === 0 || !continuations.has(words[0]!)) return null;
  }
  return null;
}

// Whether a file name is a document (or a scan) that such a request may upload.
export function isDocumentName(name: string): boolean {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return false;
  const extension = foldText(name.slice(dot + 1));
  if (documentExtensions.has(extension)) return true;
  if (!scanExtensions.has(extension)) return false;
  return wordsOf(name.slice(0, dot)).some((word) => word === "skan" || word === "scan");
}
