// Small path helpers for cloud and local paths; "/" is the only separator.
// Touches: pure logic.

// The text before the last "/": "/a/b" gives "/a", "/a" gives "".
export function parentPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

// The last non-empty segment; the path itself when it has none ("/" stays "/").
export function baseName(path: string): string {
  const segments = path.split("/").filter((segment) => segment !== "");
  return segments.length === 0 ? path : segments[segments.length - 1]!;
}

export function joinPath(folder: string, name: string): string {
  const trimmed = folder.endsWith("/") ? folder.slice(0, -1) : folder;
  return `${trimmed}/${name}`;
}

// "/Users/<name>" (macOS) and "/home/<name>" (Linux) shown as "~".
const homePrefix = /^\/(?:Users|home)\/[^/]+(?=\/|$)/;

export function homeRelative(path: string): string {
  return path.replace(homePrefix, "~");
}
