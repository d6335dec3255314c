// The assistant's records kept in the page's local storage.
// Touches: the storage it is given.

const assistantKeyPrefix = "velun.assistant.";

// Removes every key of the assistant (those beginning "velun.assistant.").
export function clearAssistantStorage(storage: Storage): void {
  const keys: string[] = [];
  for (let index = 0; index < storage.length; index++) {
    const key = storage.key(index);
    if (key !== null && key.startsWith(assistantKeyPrefix)) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
}
