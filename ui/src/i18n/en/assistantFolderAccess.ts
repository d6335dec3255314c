export const assistantFolderAccess = {
  folder: "A folder on this computer",
  pick: "Choose another folder…",
};
