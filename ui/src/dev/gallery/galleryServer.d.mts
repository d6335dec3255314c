export function fileExists(path: string): boolean;
export function screenshotFolder(): string;
export function freshFolder(prefix: string): string;
export function removeFolder(folder: string): void;
export function buildAndServeGallery(): Promise<{ url: string; close: () => Promise<void> }>;
export function buildAndServePage(page: string): Promise<{ url: string; close: () => Promise<void> }>;
