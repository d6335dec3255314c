// Which granted folders may receive consent to read document contents. The
// native side decides; this mirrors its rule so that the screens offer the
// checkbox only where the native side would accept it.
// Touches: pure logic.

const volumeParents = [["Volumes"], ["media"], ["mnt"], ["run", "media"]];

const partsOf = (path: string) => path.split("/").filter((part) => part !== "" && part !== ".");
const sameParts = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((part, index) => part === b[index]);

// A volume parent itself, right inside one, or (for "/media" and
// "/run/media") inside the per-user folder of one: where removable volumes
// appear.
function volumeRoot(parts: readonly string[]): boolean {
  if (parts.length === 0) return false;
  const parent = parts.slice(0, -1);
  return volumeParents.some((volumeParent) => {
    if (sameParts(parts, volumeParent) || sameParts(parent, volumeParent)) return true;
    const isMedia = volumeParent[volumeParent.length - 1] === "media";
    return isMedia && parent.length === volumeParent.length + 1 && sameParts(parent.slice(0, -1), volumeParent);
  });
}

// Not empty, not "/", not the home folder nor one of its parents, no folder
// directly in "/home" (anyone's home), not a volume parent or volume root.
// `home` is the user's home folder, when known.
export function contentConsentAvailable(path: string, home: string | null): boolean {
  if (path.trim() === "" || !path.startsWith("/")) return false;
  const parts = partsOf(path);
  if (parts.length === 0) return false;
  const homeParts = home !== null ? partsOf(home) : [];
  if (parts.length <= homeParts.length && parts.every((part, index) => part === homeParts[index])) return false;
  if (parts.length === 2 && parts[0] === "home") return false;
  return !volumeRoot(parts);
}
