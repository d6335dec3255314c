export const updates = {
  details: "Details",
  close: "Close",
  available: (version: string) => `New version ${version}`,
  install: "Install",
  // The percent arrives formatted by the caller.
  downloading: (percent: string) => `Downloading... ${percent}%`,
  progressLabel: "Downloading update",
  ready: "Update ready",
  restart: "Restart",
  title: "Update",
  stay: "Stay",
  transferWarning: "Transfers are in progress. Restart now? Unfinished transfers will be interrupted.",
};
