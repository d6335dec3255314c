export const assistantFolderAccess = {
  folder: "Folder",
  pick: "Choose a folder…",
};
