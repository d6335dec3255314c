import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { bundleSize } from "./bundleSize.mjs";

// The page is embedded into the native executable: the build output goes to
// dist/ and is compressed and linked in by the native build.
export default defineConfig({
  plugins: [react(), bundleSize()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    // Test files run in parallel beside native builds: rendering in jsdom
    // can take seconds on a loaded machine, so the bounds are generous.
    testTimeout: 30_000,
  },
});
