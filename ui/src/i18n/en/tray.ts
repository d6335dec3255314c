// The one-line summary of the transfers tray; sizes arrive formatted.
import { formatNumber } from "../format";
import { englishPhrases } from "../phrases";

const { fileCountPhrase } = englishPhrases;

export const tray = {
  uploading: (current: number, total: number) => `Uploading ${formatNumber(current)} of ${formatNumber(total)}`,
  downloading: (current: number, total: number) => `Downloading ${formatNumber(current)} of ${formatNumber(total)}`,
  bytes: (done: string, total: string) => `${done} of ${total}`,
  remaining: (duration: string) => `about ${duration} left`,
  seconds: (seconds: number) => `${formatNumber(seconds)} s`,
  minutes: (minutes: number) => `${formatNumber(minutes)} min`,
  hours: (hours: number) => `${formatNumber(hours)} h`,
  uploaded: (count: number) => `Uploaded ${fileCountPhrase(count)}`,
  downloaded: (count: number) => `Downloaded ${fileCountPhrase(count)}`,
  failed: (count: number) => `Failed: ${formatNumber(count)}`,
  skipped: (count: number) => `Skipped: ${formatNumber(count)}`,
  finished: "Transfers finished",
  expand: "Show transfer list",
  collapse: "Collapse transfer list",
  clear: "Clear finished",
};
