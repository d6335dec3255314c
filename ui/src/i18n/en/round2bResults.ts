export const round2bResults = {
  documentsOnly: "For this request I can upload only single documents and scans.",
  destination: "Folder in Velun",
  destinationReview: "After the change I will prepare the plan again for you to review.",
  applyDestination: "Use this folder",
  changeDestination: "Change folder",
};
