export const assistantCloudRemoval = {
  destination: "Recently Deleted",
  group: "Files to Recently Deleted",
  approve: "Approve and move to Recently Deleted",
  mixedApprove: "Approve and move to Trash and Recently Deleted",
};
