export const settings = {
  general: "General",
  language: "Język / Language",
  system: "System",
  polish: "Polski",
  english: "English",
  persistenceFailed: "Could not save the language. Your choice applies until the app closes.",
};
