// Node side of the main window walk in headless Chromium, in plain
// JavaScript like servicePage.mjs: the walk's page-side helpers, which the
// real window's walk runs too, as text to evaluate in the page.
import { readFileSync } from "node:fs";

export function walkHelpers() {
  return readFileSync(new URL("../../../../tests/window/mainwindow_walk_test.js", import.meta.url), "utf8");
}
