export const empty = {
  firstTitle: "Make room on your disk",
  firstText:
    "Put away files you don't need right now. They'll wait here in order, and when you need them, you'll bring them back in a moment.",
  copyNote: "Each upload is a separate copy in Velun. You can delete the original from this computer afterwards.",
  dropHint: "You can also drag files from the file manager into this window.",
  folderTitle: "This folder is empty",
  folderText: "Drag files here from the file manager or choose them from your disk.",
  trashTitle: "Recently Deleted is empty",
  trashText: "Deleted files wait here for 30 days. Until then, you can restore them with one click.",
  filterTitle: (a: string) => `Nothing here matches “${a}”`,
  filterText: "Searching this folder, by file names and descriptions.",
};
