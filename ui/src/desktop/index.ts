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
export {
  useDesktopIntegration,
  type DesktopIntegration,
  type DesktopEngine,
  type AttachPoint,
  type QuickUpload,
  type OpenAssistant,
} from "./integration";
export { quitHandler, type Disposable } from "./quitHandler";
export { trayLabels, traySummary, createTraySummarizer, idleTraySummary, type TraySummaryRecord } from "./traySummary";
export { createSummaryThrottle, type SummaryThrottle } from "./summaryThrottle";
export {
  readDesktopPreferences,
  defaultDesktopPreferences,
  desktopPreferencesKey,
  type DesktopPreferences,
} from "./preferences";
export {
  UpdateManager,
  updateManager,
  isNewerVersion,
  type Update,
  type UpdateDeps,
  type UpdateState,
} from "./updateManager";
export { parseNotesI18n, pickNotes, firstNotesLine, type NotesI18n } from "./updateNotes";
export { UpdateNotice, UpdateDetails, type UpdateNoticeProps, type UpdateDetailsProps } from "./UpdateNotice";
export { UpdateSheet, type UpdateSheetProps } from "./UpdateSheet";
