export const aiConnections = {
  host: "Redirect host",
  created: "Connected",
  title: "Connected AI apps",
  intro: "Organize your cloud files with chosen apps. You can revoke their access here.",
  empty: "No connected apps.",
  read: "Read",
  write: "Organize and move to Recently Deleted",
  revoke: "Revoke access",
  loading: "Loading…",
};
