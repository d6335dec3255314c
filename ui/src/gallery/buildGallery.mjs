// Builds the development gallery into a folder (argument 1), for the window
// test that shows it in the real application window. Never part of the
// shipped page.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const uiDir = fileURLToPath(new URL("../..", import.meta.url));
const outDir = process.argv[2];
if (!outDir) {
  console.error("usage: node src/gallery/buildGallery.mjs <output folder>");
  process.exit(2);
}
await build({
  root: uiDir,
  configFile: join(uiDir, "vite.config.ts"),
  logLevel: "error",
  build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(uiDir, "gallery.html") } },
});
