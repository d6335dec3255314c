// Node side of the gallery screenshot test, kept in plain JavaScript because
// the page's type check has no Node typings: builds gallery.html into a
// temporary folder and serves it on 127.0.0.1 (module scripts do not load
// from file:// URLs).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const uiDir = fileURLToPath(new URL("../../..", import.meta.url));

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

export function fileExists(path) {
  return existsSync(path);
}

export function screenshotFolder() {
  const folder = process.env.GALLERY_SHOTS || join(tmpdir(), "velun-gallery-shots");
  mkdirSync(folder, { recursive: true });
  return folder;
}

export function freshFolder(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function removeFolder(folder) {
  if (folder) rmSync(folder, { recursive: true, force: true });
}

export function buildAndServeGallery() {
  return buildAndServePage("gallery.html");
}

// Builds one development page of ui/ and serves it; url is the page's.
export async function buildAndServePage(page) {
  const outDir = freshFolder("velun-gallery-build-");
  await build({
    root: uiDir,
    configFile: join(uiDir, "vite.config.ts"),
    logLevel: "error",
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(uiDir, page) } },
  });
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    const file = normalize(join(outDir, path));
    if (!file.startsWith(outDir + sep) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/${page}`,
    close: async () => {
      await new Promise((done) => server.close(done));
      removeFolder(outDir);
    },
  };
}
