// Sizes arrive formatted by the caller in the active locale.
export const storage = {
  unlimited: (used: string) => `${used} in the cloud · unlimited`,
  label: "In the cloud",
  free: (free: string) => `${free} free`,
  almostFull: (free: string) => `Running low on space: ${free} left.`,
};
