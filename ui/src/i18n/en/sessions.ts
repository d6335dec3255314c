import { formatNumber } from "../format";

export const sessions = {
  title: "Devices and sessions",
  intro: "Check where you can return to your cloud files and sign out unused devices.",
  current: "This app",
  lastUsed: "Last active",
  created: "Signed in",
  pending: "Waiting to complete sign-in",
  loading: "Loading sessions…",
  empty: "There are no active sessions.",
  refresh: "Refresh sessions",
  logout: "Sign out",
  logoutOthers: "Sign out all others",
  confirm: "Confirm sign-out",
  confirmOne: (a: string) => `Sign out device “${a}”?`,
  confirmCurrent: "This app will sign out. Sign in again to return to your files.",
  confirmOthers: (a: string, b: number) =>
    `Sign out all other sessions (${formatNumber(b)}): ${a}? This app will stay signed in.`,
  revokeWarning: "This change cannot be undone. Previously issued download links may remain valid for up to 15 minutes.",
  revoked: "The device has been signed out.",
  revokedOthers: (a: number) => `Sessions signed out: ${formatNumber(a)}.`,
};
