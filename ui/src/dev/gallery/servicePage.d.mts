import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";

export const chromiumPath: string;
export function browserFound(): boolean;

export interface ServicePage {
  service: LocalService;
  // The service's answer to the reset with the seed.
  seeded: unknown;
  page: Page;
  close: () => Promise<void>;
}

export function openServicePage(options: {
  pageFile: string;
  seed: unknown;
  profilePrefix: string;
  // Local-storage items set before the page's scripts run.
  storage?: Record<string, string>;
}): Promise<ServicePage>;
