// Desktop integration on the page.
export { useFileMenu } from "./useFileMenu";
export { isFileCommand, fileCommandIds, type FileCommand } from "./fileCommands";
export type { FileMenuItem } from "./native";
