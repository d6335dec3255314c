// The page's way to the service in one import.
export * from "./assistantSchemas";
export * from "./transport";
export * from "./client";
export * from "./config";
export * from "./connectionStatus";
export * from "./core";
export * from "./errors";
export * from "./fields";
export * from "./requestSchemas";
export * from "./responseSchemas";
export * from "./retry";
