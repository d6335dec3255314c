// What the rest of the page uses of the assistant's engine.
export * from "./contract/messages";
export * from "./contract/tools";
export { assistantSystemPrompt, estimateHelperRequest } from "./contract/prompt";
export { AssistantError, AssistantPartialAction } from "./errors";
export { readModelStream, retryAtFrom, type StreamResult } from "./stream/readModelStream";
export { ToolLoop, roundsUsed, type ToolLoopDependencies, type ToolLoopCallbacks } from "./loop/toolLoop";
export { isItemApproved, planCounts, type Decision, type PreparedItem } from "./loop/plan";
export { toolResult, fitToolResults } from "./loop/results";
export { withActivityTimeout, runParallel } from "./loop/activity";
export { mainTurn, readAppContext, userMessageWithContext } from "./mainTurn";
export * from "./storage";
export { DescriptionJournal, ShareJournal, UploadRequestJournal, InboxJournal, sha256Hex } from "./storage/journals";
export { cloudCopySources, visitsOf, actionOnlyPlans, parseArchivedChanges } from "./storage/archive";
export { redactMessages } from "./storage/redaction";
export { ToolRuntime, downloadTargetName, type RuntimeDependencies, type AssistantTransfers, type RuntimeApi } from "./tools/runtime";
export type { CloudDependencies, CloudActionApi } from "./tools/cloud";
export { nativeCall } from "./tools/native";
export { validItemName, numberedVariant, extensionChangeNeedsApproval } from "./tools/names";
export { folderCreationPlan, uploadTarget } from "./tools/cloudTarget";
export { runHelpers, HelperBudget, helperLimits, isInsideRoots, type HelperRecord, type HelperTask } from "./research/helpers";
export { resultRows, type ResultRow } from "./history/resultRows";
export {
  changeTasks,
  mergedPlan,
  mergedJournal,
  restoreActionsForTrashed,
  canUndoTask,
  recentChanges,
  planUndo,
  planChanges,
  type ChangeTask,
  type ExecutedPlan,
  type JournalEntry,
  type UndoPlan,
} from "./history/changes";
export { undoCard, executeUndo, undoJournalEntry, undoNewest } from "./history/undo";
export { AssistantController, type ControllerOptions, type ModelTurn } from "./controller/controller";
export type { ControllerSnapshot, Conversation, ExecutedPlanRecord, PendingPlan, AccessRequest, View } from "./controller/types";
export { approvalMode, unverifiedTrash, type ApprovalMode } from "./controller/approval";
export { NotificationManager, noticeTexts, type NotificationEvent } from "./notifications/manager";
export { notificationAdapter, type NotificationAdapter } from "./notifications/native";
export { notificationsEnabled, setNotificationsEnabled } from "./notifications/preferences";
export { confirmDialog } from "./confirm/native";
export { taskProgressFor } from "./taskProgress";
export { ReceiptCounter } from "./receiptCounter";
