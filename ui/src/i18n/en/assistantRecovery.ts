export const assistantRecovery = {
  truncated:
    "The response was too long and was interrupted. Completed changes are preserved. Further changes will be shown for approval.",
  finish: "Finish tidying",
  storage:
    "File changes remain completed, but the conversation could not be saved. You can continue in this window; after closing it, history and resuming may be incomplete.",
  historyFull:
    "Conversation history on this computer is full. Completed changes are preserved, but further conversation may not be saved.",
};
