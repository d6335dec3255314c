export const assistantFolderAccess = {
  folder: "A folder on your Mac",
  pick: "Choose another folder…",
};
