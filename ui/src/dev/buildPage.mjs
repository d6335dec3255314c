// Builds a development page (argument 2, default gallery.html) into a
// folder (argument 1), for the window tests that show it in the real
// application window. Never part of the shipped page.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const uiDir = fileURLToPath(new URL("../..", import.meta.url));
const outDir = process.argv[2];
const page = process.argv[3] ?? "gallery.html";
if (!outDir) {
  console.error("usage: node src/dev/buildPage.mjs <output folder> [page.html]");
  process.exit(2);
}
await build({
  root: uiDir,
  configFile: join(uiDir, "vite.config.ts"),
  logLevel: "error",
  build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(uiDir, page) } },
});
