// Files dragged from other applications onto the main window: the row or
// folder under the pointer is highlighted while the drag lasts, and a drop
// hands the paths to the upload for that target, or to the assistant when
// they land on its dock. The trash and the management views take nothing.
// Touches: DOM (the element under a point, the device pixel ratio); the
// shell's drag-and-drop event.
import { useEffect, useRef, useState } from "react";
import { ApiError } from "../../api/errors";
import { cssPoint, dropSpotAt, isDropTarget, readWebViewDrop, type DropSpot, type DropTarget, type Point, type WebViewDrop } from "./drops";
import type { Place } from "./navigation";
import { listenFileDrops } from "./native";

export interface DropState {
  // undefined: no drag over the list; null: over the window; else that row.
  targetId: string | null | undefined;
  // A drag over the trash or a management view.
  blocked: "trash" | "management" | null;
  // A drag over the assistant dock.
  assistantActive: boolean;
}

export const idleDrop: DropState = { targetId: undefined, blocked: null, assistantActive: false };

export interface DropOptions {
  place: Place;
  ready: boolean;
  onDrop: (target: DropTarget, paths: string[]) => void;
  onAssistantDrop: (paths: string[]) => void;
  onError: (error: unknown) => void;
  // The element at a point in CSS pixels; the document's by default.
  hitTest?: (point: Point) => Element | null;
}

function stateFor(spot: DropSpot): DropState {
  if (spot.kind === "assistant") return { ...idleDrop, assistantActive: true };
  if (spot.kind === "blocked") return { ...idleDrop, blocked: spot.where };
  if (spot.kind === "file" || spot.kind === "folder") return { ...idleDrop, targetId: spot.id };
  if (spot.kind === "window") return { ...idleDrop, targetId: null };
  return idleDrop;
}

const documentHit = (point: Point) => document.elementFromPoint(point.x, point.y);

export function useDrops(options: DropOptions): DropState {
  const [state, setState] = useState<DropState>(idleDrop);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const handle = (event: WebViewDrop) => {
      if (event.type === "leave") {
        setState(idleDrop);
        return;
      }
      const { place, ready, hitTest = documentHit } = latest.current;
      const spot = dropSpotAt(hitTest(cssPoint(event.position, window.devicePixelRatio || 1)), { place, ready });
      if (event.type !== "drop") {
        setState(stateFor(spot));
        return;
      }
      // Over a management view the notice stays until the drag leaves.
      setState(spot.kind === "blocked" && spot.where === "management" ? stateFor(spot) : idleDrop);
      if (event.paths.length === 0) return;
      if (spot.kind === "assistant") latest.current.onAssistantDrop(event.paths);
      else if (spot.kind === "notReady") latest.current.onError(new ApiError(0, "wait_for_folder"));
      else if (isDropTarget(spot)) latest.current.onDrop(spot, event.paths);
    };
    let stop: (() => void) | null = null;
    let live = true;
    listenFileDrops((payload) => {
      const event = readWebViewDrop(payload);
      if (event !== null) handle(event);
    })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch(() => console.warn("drag_drop_listen_failed"));
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  // Leaving the place ends whatever the drag showed there.
  useEffect(() => setState(idleDrop), [options.place]);

  return state;
}
