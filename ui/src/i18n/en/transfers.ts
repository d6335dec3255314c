// Sizes, percents and times arrive formatted by the caller; the batch
// summaries take plain counts.
import { formatNumber } from "../format";
import { englishPlural, present } from "../phrases";

export const transfers = {
  retry: "Try again",
  offline: "Offline, waiting…",
  waiting: "The service is busy, waiting to try again…",
  resume: "Resume",
  discard: "Discard",
  details: "Details",
  open: "Open",
  reveal: "Show in folder",
  unfinished: (count: number) =>
    `${formatNumber(count)} ${englishPlural(count, "unfinished upload", "unfinished uploads")}`,
  batchProgress: (sent: string, total: string, secondsLeft: string | null) =>
    `${sent} of ${total}${present(secondsLeft) ? `, ${secondsLeft} s remaining` : ""}`,
  materializing: "Downloading from the remote drive…",
  preparingCount: (prepared: string, total: string) => `Preparing ${prepared} of ${total}…`,
  preparingBatch: "Preparing files…",
  downloadBatchSummary: (done: number, total: number, failed: number) =>
    `Downloaded ${done} of ${total}. ${failed} failed or cancelled.`,
  batchSummary: (done: number, total: number, skipped: number, failed: number) =>
    `Uploaded ${done} of ${total}. ${skipped} skipped. ${failed} failed or cancelled.`,
  nameMapping: (localPath: string, cloudName: string) => `${localPath} → ${cloudName}`,
  progressLabel: (name: string) => `Progress: ${name}`,
  actionLabel: (action: string, name: string) => `${action}: ${name}`,
  progress: (direction: string, percent: string, speed: string, secondsLeft: string | null) =>
    `${direction}: ${percent}% · ${speed}/s${secondsLeft !== null ? ` · ${secondsLeft}s remaining` : ""}`,
  title: "Transfers",
  queued: "Queued",
  downloadedToDestination: "Downloaded",
  destination: "Destination folder",
  downloaded: "Done. Your file is in Downloads.",
  uploaded: "Uploaded",
  skipped: "Skipped",
  cancelled: "Transfer cancelled.",
  failed: "Transfer failed.",
  uploading: "Uploading",
  downloading: "Downloading",
  savedAs: (name: string) => `Done. Saved to Downloads as “${name}”.`,
};
