// Extensions of files that are never opened directly after a download, because
// opening them with their default application runs code: scripts, installers,
// application bundles and link files, then the launchers and packages of Linux
// desktops (".desktop", AppImage, Debian, RPM, Flatpak and Snap packages).
// The list itself is executableExtensions.json, lower case and in a fixed
// order, so that the native check of a downloaded file's opening can read the
// very same file at build time instead of keeping a copy.
// Touches: pure logic.
import list from "./executableExtensions.json";

export const executableExtensions: readonly string[] = Object.freeze([...list]);

const executable = new Set(executableExtensions);

// `extension` is compared as given: pass it lower-cased.
export function isExecutableExtension(extension: string): boolean {
  return executable.has(extension);
}
