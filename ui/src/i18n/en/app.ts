export const app = {
  openingDelayed: "Connecting to Velun is taking longer than usual…",
  connectionRetrying: "Velun is not responding. Retrying the connection…",
  opening: "Opening your space…",
  retry: "Try again",
  offline: "No connection to the server",
};
