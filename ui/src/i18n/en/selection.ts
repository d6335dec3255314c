import { formatNumber } from "../format";

export const selection = {
  toolbar: "Actions for selected items",
  count: (a: number) => `${formatNumber(a)} selected`,
  clear: "Deselect",
  open: "Open",
  trash: "Move to Recently Deleted",
  versionHistory: "Version history",
};
