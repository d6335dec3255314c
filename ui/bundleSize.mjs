// Prints the size of the shipped page as the native build embeds it: every
// file of the build brotli-compressed at the highest quality, added up, next
// to the page's goal. Kept in plain JavaScript because the page's type check
// has no Node typings. Only the page itself (index.html) is measured, not the
// development pages.
import { brotliCompressSync, constants } from "node:zlib";

export const pageGoalBytes = 274_000;

function compressedSize(data) {
  return brotliCompressSync(typeof data === "string" ? Buffer.from(data) : data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY },
  }).byteLength;
}

const kilobytes = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;

export function bundleSize() {
  return {
    name: "velun-bundle-size",
    apply: "build",
    writeBundle(_options, bundle) {
      if (!("index.html" in bundle)) return;
      let raw = 0;
      let compressed = 0;
      for (const item of Object.values(bundle)) {
        const data = item.type === "chunk" ? item.code : item.source;
        raw += typeof data === "string" ? Buffer.byteLength(data) : data.byteLength;
        compressed += compressedSize(data);
      }
      const verdict = compressed <= pageGoalBytes ? "within" : "OVER";
      console.log(
        `page bundle: ${compressed} bytes brotli (${kilobytes(compressed)}; ${kilobytes(raw)} uncompressed), ` +
          `${verdict} the goal of ${kilobytes(pageGoalBytes)}`,
      );
    },
  };
}
