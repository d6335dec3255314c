// The events between the native side and the page, by name, and which way
// each goes: the same table as the native one (src/events/events.hpp),
// which a native test reads this file against. One event a line.
// Touches: pure data.

export const shellEvents = [
  { name: "transfer://progress", direction: "to-page" },
  { name: "transfer://materializing", direction: "to-page" },
  { name: "transfer://download-refresh", direction: "to-page" },
  { name: "assistant://notification-window", direction: "to-page" },
  { name: "desktop://quit", direction: "to-page" },
  { name: "desktop://passkey-complete", direction: "to-page" },
  { name: "assistant://notification-click", direction: "to-page" },
  { name: "window-state://sidebar-request", direction: "to-native" },
  { name: "window-state://sidebar-response", direction: "to-page" },
  { name: "desktop://action", direction: "to-page" },
] as const;

export type EventName = (typeof shellEvents)[number]["name"];
