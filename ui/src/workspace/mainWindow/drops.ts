// Where files dragged from other applications would land in the main
// window: the web view reports positions in physical pixels, the page finds
// the element under the pointer and decides from it.
// Touches: pure logic (reads the given element's ancestors).
import type { Point } from "./drag";
import { TRASH, isManagementView, type Place } from "./navigation";

export type { Point };

// The event the shell sends for files dragged over the window.
export interface WebViewDrop {
  type: "enter" | "over" | "drop" | "leave";
  position: Point;
  paths: string[];
}

// Where an upload of dropped files goes.
export type DropTarget = { kind: "file"; id: string } | { kind: "folder"; id: string } | { kind: "window" };

export type DropSpot =
  | { kind: "none" }
  | { kind: "assistant" }
  | { kind: "blocked"; where: "trash" | "management" }
  | { kind: "notReady" }
  | DropTarget;

export function isDropTarget(spot: DropSpot): spot is DropTarget {
  return spot.kind === "file" || spot.kind === "folder" || spot.kind === "window";
}

// Physical pixels to the page's CSS pixels.
export function cssPoint(position: Point, devicePixelRatio: number): Point {
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: position.x / ratio, y: position.y / ratio };
}

export interface DropView {
  place: Place;
  // The place's listing is loaded and shown.
  ready: boolean;
}

// What lies under the pointer, given the element there.
export function dropSpotAt(element: Element | null, view: DropView): DropSpot {
  if (element === null) return { kind: "none" };
  if (element.closest("[data-assistant-drop]") !== null) return { kind: "assistant" };
  if (element.closest(".files, [data-folder-id]") === null) return { kind: "none" };
  if (view.place === TRASH) return { kind: "blocked", where: "trash" };
  if (isManagementView(view.place)) return { kind: "blocked", where: "management" };
  if (!view.ready) return { kind: "notReady" };
  const file = element.closest("[data-file-id]")?.getAttribute("data-file-id");
  if (file) return { kind: "file", id: file };
  const folder = element.closest("[data-folder-id]")?.getAttribute("data-folder-id");
  if (folder) return { kind: "folder", id: folder };
  return { kind: "window" };
}

// Reads the shell's payload; anything malformed is no event.
export function readWebViewDrop(payload: unknown): WebViewDrop | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { type, position, paths } = payload as Record<string, unknown>;
  if (type !== "enter" && type !== "over" && type !== "drop" && type !== "leave") return null;
  const point = position as Record<string, unknown> | null | undefined;
  const x = Number(point?.x);
  const y = Number(point?.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const list = Array.isArray(paths) ? paths.filter((path): path is string => typeof path === "string") : [];
  return { type, position: { x, y }, paths: list };
}
