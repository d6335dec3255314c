import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";

export interface NativeTransfers {
  // The test's local files, its Downloads folder and the staged versions.
  files: string;
  downloads: string;
  staged: string;
  // What opening and revealing a download were asked for, in order.
  opened: { command: "download_open" | "download_reveal"; path: string }[];
  // Work tokens the page holds now.
  work: Set<string>;
  // The user's upload journal records now.
  journalRecords(userId: string): unknown[];
  commandNames: string[];
  putFile(name: string, text: string): Promise<string>;
  readText(path: string): Promise<string>;
  stagedFiles(): Promise<string[]>;
  handle(command: string, args: unknown): Promise<unknown>;
}

// The SHA-256 of the bytes (a string as UTF-8), in hex.
export function sha256(bytes: string | Uint8Array): string;

export function nativeTransfers(options: {
  root: string;
  fetch: LocalService["fetch"];
  emit: (event: string, payload: unknown) => void;
}): NativeTransfers;

export function installNativeTransfers(page: Page, service: LocalService, root: string): Promise<NativeTransfers>;
