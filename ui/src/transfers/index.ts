// The page's transfer scheduler in one import.
export * from "./cloudTree";
export * from "./downloads";
export * from "./engine";
export * from "./errors";
export * from "./limiter";
export * from "./names";
export * from "./retryTiming";
export * from "./sizes";
export * from "./uploads";
export * from "./conflicts";
export * from "./versions";
export * from "./batches";
export * from "./progress";
export { TransfersTray, type TransfersTrayProps } from "./TransfersTray";
export { TransfersPanel, type TransfersPanelProps } from "./TransfersPanel";
