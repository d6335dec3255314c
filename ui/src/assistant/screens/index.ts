// The assistant's screens built so far: answers, activity, plan preview and
// receipt, search-hit cards, the pager, the approval card and its progress.
export { Markdown, isProductLink } from "./Markdown";
export { ActivityTimeline, type ActivityTimelineProps, type TimelineHelper } from "./ActivityTimeline";
export { macFolderLabel } from "./labels";
export { Pagination } from "./Pagination";
export { planPreviewTree, type PreviewEntry, type PreviewSummary } from "./planPreview";
export { PlanPreview, previewTree, type TreeNode } from "./PlanPreview";
export { PlanResults, receiptOf, type PlanResultsProps } from "./PlanResults";
export { SearchHitCards, answerSearchHits, type SearchHitCard, type SearchResult } from "./SearchHits";
export { ApprovalCard, type ApprovalCardProps } from "./ApprovalCard";
export { ExecutionProgress, executionFigures } from "./ExecutionProgress";
export { Chat, ConversationTitle, type ChatProps } from "./Chat";
export { Composer, type ComposerHandle } from "./Composer";
export { Dock, type DockProps, type SheetView } from "./Dock";
export { CommandBar, type CommandBarProps } from "./CommandBar";
export { dropTarget, type DropDestination } from "./dropTarget";
export { chatLayout, type ChatTurn, type ChatAnswer } from "./chatTurns";
export { assistantShortcuts } from "./shortcuts";
export type { ChatController, FileContext } from "./chatContext";
