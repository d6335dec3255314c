import type { Plugin } from "vite";

export const pageGoalBytes: number;
export function bundleSize(): Plugin;
