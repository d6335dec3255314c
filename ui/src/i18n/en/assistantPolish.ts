export const assistantPolish = {
  foldersNoSpace: "Creating folders does not free up disk space.",
  uploadCollisions: (a: number | string) =>
    `Repeated names: ${a}. I will add a number to the new copies and keep the subfolder structure.`,
  planReplaced: "Plan replaced by your new request.",
};
