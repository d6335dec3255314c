// The assistant's key hints as this desktop names the keys.
// Touches: pure logic.
export const assistantShortcuts = {
  commandBar: "Ctrl+K",
  newConversation: "Ctrl+Shift+O",
} as const;
