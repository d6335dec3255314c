// What a file name says about its file: its kind for the icon, its badge,
// whether it may be opened directly after a download; and the small figures
// of folder summaries and the storage meter.
// Touches: pure logic.
import { isExecutableExtension } from "./executableExtensions";

export type FileKind =
  | "pdf"
  | "doc"
  | "sheet"
  | "slides"
  | "image"
  | "video"
  | "audio"
  | "archive"
  | "text"
  | "code"
  | "other";

const kindExtensions: Record<Exclude<FileKind, "other">, readonly string[]> = {
  pdf: ["pdf"],
  doc: ["doc", "docx", "pages", "odt", "rtf"],
  sheet: ["xls", "xlsx", "numbers", "ods", "csv", "tsv"],
  slides: ["ppt", "pptx", "key", "odp"],
  image: ["png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "svg", "tif", "tiff", "bmp", "raw"],
  video: ["mp4", "mov", "m4v", "avi", "mkv", "webm"],
  audio: ["mp3", "m4a", "wav", "aac", "flac", "ogg", "aiff"],
  archive: ["zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "dmg", "iso"],
  text: ["txt", "md", "markdown", "log"],
  code: ["json", "xml", "html", "css", "js", "ts", "py", "swift", "rs", "sql", "yml", "yaml"],
};

const kindByExtension = new Map<string, FileKind>(
  Object.entries(kindExtensions).flatMap(([kind, extensions]) =>
    extensions.map((extension) => [extension, kind as FileKind] as const),
  ),
);

// The text after the last ".", lower-cased; null when there is no dot, or it
// starts the name (".bashrc") or ends it ("memo.").
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function kindOf(name: string): FileKind {
  const extension = extensionOf(name);
  return (extension !== null && kindByExtension.get(extension)) || "other";
}

// The extension in capitals when it is short and plain; null otherwise, and
// the caller shows the word for file.
export function badgeText(name: string): string | null {
  const extension = extensionOf(name);
  return extension !== null && /^[a-z0-9]{1,4}$/.test(extension) ? extension.toUpperCase() : null;
}

// A name without an extension is never opened directly either: the desktop
// would choose by content, and that may be a program.
export function isSafeToOpen(name: string): boolean {
  const extension = extensionOf(name);
  return extension !== null && !isExecutableExtension(extension);
}

// The last component of a path written with "/" or "\".
export function fileNameOf(path: string): string {
  const separator = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(separator + 1);
}

export interface FolderSummary {
  count: number;
  size: number;
}

function isFigure(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function folderSummaryOf(entry: unknown): FolderSummary | null {
  if (typeof entry !== "object" || entry === null) return null;
  const { fileCount, size } = entry as { fileCount?: unknown; size?: unknown };
  return isFigure(fileCount) && isFigure(size) ? { count: fileCount, size } : null;
}

// Used over quota, clamped to 0 … 1; 0 when there is no positive quota.
export function storageRatio(used: number, quota: number): number {
  if (!(quota > 0)) return 0;
  const ratio = used / quota;
  return Number.isNaN(ratio) ? 0 : Math.min(1, Math.max(0, ratio));
}

// A quota this large means no limit: the storage meter shows no bar.
export function isUnlimitedQuota(bytes: number): boolean {
  return Number.isFinite(bytes) && bytes >= 1e15;
}
