// Whether the assistant may post system notifications, kept in local
// storage. Notifications stay on unless the user turned them off: a value
// that cannot be read counts as on.
// Touches: local storage.

export const NOTIFICATIONS_KEY = "velun.assistant.notifications";
export const NOTIFICATIONS_REQUESTED_KEY = "velun.assistant.notifications.requested";

function storage(): Storage | null {
  return typeof localStorage === "undefined" ? null : localStorage;
}

export function notificationsEnabled(): boolean {
  try {
    return storage()?.getItem(NOTIFICATIONS_KEY) !== "false";
  } catch {
    return true;
  }
}

// True once the choice is stored; false when the storage refused it.
export function setNotificationsEnabled(value: boolean): boolean {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(NOTIFICATIONS_KEY, value ? "true" : "false");
    return true;
  } catch {
    console.warn("notification_preference_write_failed");
    return false;
  }
}
