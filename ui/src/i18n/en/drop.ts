export const drop = {
  title: (a: string) => `Drop to upload to “${a}”`,
  note: "Velun gets a copy. The originals stay on this computer.",
  blocked: "You can't upload to Recently Deleted. Open a folder and drop the files there.",
};
