import { formatNumber } from "../format";

export const management = {
  search: "Search by file name",
  searchBuckets: "Search by bucket or folder name",
  inactive: "Inactive",
  dropBlocked: "Open a folder in Velun to upload files there.",
  filter: "Link status",
  active: "Active",
  expired: "Expired",
  closed: "Closed",
  all: "All",
  created: "Created",
  password: "Password",
  actions: "Actions",
  showFile: "Show file",
  showFiles: "Show files",
  collect: "Collect files",
  linkNotice: "The full link appears only when created; saved links cannot be copied again.",
  bucketNotice: "Senders can only add files; they cannot see the folder’s contents.",
  emptyShares: "You have no active links. Share a file from its menu.",
  emptyBuckets: "You have no active buckets. Choose a Standard folder and click Collect files.",
  noMatches: "No links match your search and selected filter.",
  browseFiles: "Show my files",
  chooseFolder: "Choose a folder",
  resetFilters: "Clear filters",
  missingFolder: "The folder no longer exists",
  downloadCount: (a: number, b: number | null) =>
    b === null ? `${formatNumber(a)} · unlimited` : `${formatNumber(a)} of ${formatNumber(b)}`,
  // Read by the state of a share link.
  shareState: {
    active: "Active",
    locked: "Temporarily locked",
    expired: "Expired",
    exhausted: "Limit reached",
    revoked: "Revoked",
  },
};
