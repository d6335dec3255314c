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
