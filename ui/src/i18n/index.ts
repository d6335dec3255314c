// The page's language, texts and locale formatting in one import.
export * from "./catalogue";
export * from "./format";
export * from "./language";
export * from "./errorMessages";
export * from "./phrases";
export type { Shape } from "./shape";
