// The assistant's screens: answers, activity, plan preview and receipt,
// search-hit cards, the pager, the approval card and its progress, and the
// sheets (history, options, file access, change history).
export { Markdown, isProductLink } from "./Markdown";
export { ActivityTimeline, type ActivityTimelineProps, type TimelineHelper } from "./ActivityTimeline";
export { macFolderLabel } from "./labels";
export { Pagination } from "./Pagination";
export { planPreviewTree, type PreviewEntry, type PreviewSummary } from "./planPreview";
export { PlanPreview, previewTree, type TreeNode } from "./PlanPreview";
export { PlanResults, receiptOf, resultLinks, type PlanResultsProps } from "./PlanResults";
export { SearchHitCards, answerSearchHits, type SearchHitCard, type SearchResult } from "./SearchHits";
export { ApprovalCard, type ApprovalCardProps } from "./ApprovalCard";
export { AssistantSheet, type AssistantSheetProps, type SheetController, type SheetSnapshot } from "./Sheets";
export { HistorySheet, type HistorySheetProps } from "./HistorySheet";
export { ChangeHistory, type ChangeHistoryProps } from "./ChangeHistory";
export { AssistantAccessPanel, type AssistantAccessPanelProps, type AccessActions } from "./AccessPanel";
export { ExecutionProgress, executionFigures } from "./ExecutionProgress";
export { Chat, ConversationTitle, type ChatProps } from "./Chat";
export { Composer, type ComposerHandle } from "./Composer";
export { Dock, type DockProps, type SheetView } from "./Dock";
export { CommandBar, type CommandBarProps } from "./CommandBar";
export { dropTarget, type DropDestination } from "./dropTarget";
export { chatLayout, type ChatTurn, type ChatAnswer } from "./chatTurns";
export { assistantShortcuts } from "./shortcuts";
export type { ChatController, FileContext } from "./chatContext";
