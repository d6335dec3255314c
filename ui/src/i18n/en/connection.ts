export const connection = {
  retrying: "No response from Velun. Reconnecting…",
};
