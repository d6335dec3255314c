export const settings = {
  general: "General",
  language: "Język / Language",
  system: "System",
  polish: "Polski",
  english: "English",
  persistenceFailed: "Could not save the language. Your choice applies until the app closes.",
  notificationsFailed: "Could not save the notification setting. It stays as it was.",
};
