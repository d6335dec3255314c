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
