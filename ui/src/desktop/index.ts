// Desktop integration on the page.
export { useFileMenu } from "./useFileMenu";
export { isFileCommand, fileCommandIds, type FileCommand } from "../workspace/mainWindow/fileCommandIds";
export type { FileMenuItem } from "./native";
export {
  isValidAccelerator,
  acceleratorFromEvent,
  shortcutDisplayText,
  applyShortcutOrNull,
  suggestedShortcut,
} from "./shortcut/accelerator";
export { ShortcutDialog, type ShortcutIntegration } from "./shortcut/ShortcutDialog";
export { sidebarWidthLimits, clampSidebarWidth, readSidebarWidth, storeSidebarWidth } from "./windowState/sidebar";
export {
  useAssistantPanel,
  defaultPanelState,
  clampPanelState,
  type AssistantPanel,
  type PanelState,
} from "./windowState/useAssistantPanel";
