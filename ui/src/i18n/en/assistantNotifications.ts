// Filled by the workspace and assistant texts.
export const assistantNotifications = {};
