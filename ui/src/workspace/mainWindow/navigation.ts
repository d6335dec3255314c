// Where the main window is and how it got there: the place (the cloud root,
// a folder, the trash or one of the two management views) and the history
// that back and forward walk.
// Touches: pure logic.

// null is the cloud root; any other text not named below is a folder id.
export type Place = string | null;

export const TRASH = "trash";
export const SHARES = "shares";
export const BUCKETS = "buckets";

export function isManagementView(place: Place): boolean {
  return place === SHARES || place === BUCKETS;
}

export function isFolder(place: Place): place is string {
  return place !== null && place !== TRASH && !isManagementView(place);
}

export interface History {
  readonly entries: readonly Place[];
  readonly index: number;
}

export const initialHistory: History = { entries: [null], index: 0 };

export function currentPlace(history: History): Place {
  return history.entries[history.index] ?? null;
}

// A new place drops what lay ahead of the current one.
export function navigate(history: History, place: Place): History {
  if (currentPlace(history) === place) return history;
  const entries = [...history.entries.slice(0, history.index + 1), place];
  return { entries, index: entries.length - 1 };
}

export function canGoBack(history: History): boolean {
  return history.index > 0;
}

export function canGoForward(history: History): boolean {
  return history.index < history.entries.length - 1;
}

export function goBack(history: History): History {
  return canGoBack(history) ? { ...history, index: history.index - 1 } : history;
}

export function goForward(history: History): History {
  return canGoForward(history) ? { ...history, index: history.index + 1 } : history;
}

interface Crumb {
  readonly id: string;
}

// undefined when the place has no parent (the root). The management views
// lead back to the root, as the trash does.
export function parentPlace(place: Place, breadcrumbs: readonly Crumb[]): Place | undefined {
  if (place === null) return undefined;
  if (!isFolder(place)) return null;
  return breadcrumbs.length >= 2 ? breadcrumbs[breadcrumbs.length - 2]!.id : null;
}
