import { formatBytes, formatNumber, pluralForm } from "../format";
import { englishPhrases } from "../phrases";

export const buckets = {
  pollFailed: "Could not check for new files in buckets.",
  title: "Create bucket",
  menu: "Collect files",
  global: "Buckets",
  intro:
    "Collect files from others in one cloud folder so they can quickly return to your computer when you need them.",
  titleLabel: "Bucket name shown to senders",
  expiry: "Expires after (days)",
  maxFiles: "File count limit (empty: unlimited)",
  maxBytes: "Total size limit in MB (empty: unlimited)",
  create: "Create bucket",
  refusedPrivate:
    "Buckets work only in Standard folders. Choose a folder without encryption so others can upload files to it.",
  loading: "Loading buckets…",
  empty: "You do not have any buckets yet. Create one from a Standard folder's menu.",
  list: "Your buckets",
  revoke: "Revoke bucket",
  revokeWarning: (a: string) =>
    `The bucket “${a}” will stop accepting files. This cannot be undone. Files already received will stay in the folder.`,
  confirmRevoke: "Yes, revoke",
  copyNow: "Copy the link now. After closing this window, you will not be able to display it again.",
  url: "File upload link",
  qr: "Bucket QR code",
  showQr: "Show QR code",
  expires: "Expires",
  completed: "Received files",
  size: "Total size",
  unlimited: "unlimited",
  refresh: "Refresh buckets",
  receipts: "Who uploaded files",
  receiptsLoading: "Loading received files…",
  receiptsEmpty: "No files have been received yet.",
  sender: "Uploader-provided name",
  senderNote: "Senders enter their names themselves.",
  anonymous: "Not supplied",
  receivedAt: "Received",
  more: "Show more files",
  hideReceipts: "Hide received files",
  ready: "Bucket created. Its link is shown to the user once, in the bucket window, where it can be copied.",
  arrivals: (a: string, b: number) => `New files in bucket “${a}”: ${englishPhrases.fileCountPhrase(b)}.`,
  createSummary: (a: string, b: number, c: number | null, d: number | null) =>
    `Bucket “${a}” · expires after ${formatNumber(b)} ${pluralForm("en", b, { one: "day", other: "days" })} · ${
      c === null ? "unlimited files" : `limit: ${englishPhrases.fileCountPhrase(c)}`
    } · ${d === null ? "unlimited size" : `size up to ${formatBytes(d)}`}`,
  // Read by the state of a bucket.
  state: {
    active: "Active",
    expired: "Expired",
    full: "Limit reached",
    revoked: "Revoked",
  },
};
