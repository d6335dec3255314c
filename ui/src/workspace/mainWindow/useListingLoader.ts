// The loader of the main window's listing: the root and the current place
// fetched together, only the newest load applied, optimistic patches kept
// over fetched listings, and a retryable failure loaded again by itself.
// Touches: timers; the service through the client.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiClient } from "../../api";
import { isRetryable, retryDelay } from "../../api/retry";
import type { Folder } from "../../api/responseSchemas";
import type { WindowClock } from "./clock";
import {
  addListingPatch,
  dropListingPatches,
  applyListingPatches,
  pruneListingPatches,
  type FetchedListing,
  type ListingKey,
  type ListingPatch,
} from "./listingPatches";
import { isFolder, isManagementView, TRASH, type Place } from "./navigation";
import { emptyListing, emptyTrash, type FolderListing, type TrashListing } from "./visibleRows";

// A failed load tries again by itself no sooner than this.
export const MIN_AUTOMATIC_RELOAD_MS = 10_000;

export interface ListingState {
  listing: FolderListing;
  trash: TrashListing;
  roots: readonly Folder[];
  // The place last loaded successfully; undefined before and after a change of place.
  loadedPlace: Place | undefined;
  loading: boolean;
}

export interface ListingLoader extends ListingState {
  // Resolves with the failure that the banner now shows, or null.
  load: (place?: Place) => Promise<unknown>;
  // Empties the lists for a new place and loads it.
  enter: (place: Place) => void;
  addPatch: (patch: ListingPatch) => void;
  // Forgets the patches of these items (an undone move to the trash).
  dropPatches: (ids: Iterable<string>) => void;
  // Shows a trash listing read by an action.
  replaceTrash: (trash: TrashListing) => void;
}

interface LoaderOptions {
  client: ApiClient;
  place: Place;
  clock: WindowClock;
  // The error banner: an error, or null to clear it.
  onError: (error: unknown) => void;
}

const initialState: ListingState = {
  listing: emptyListing,
  trash: emptyTrash,
  roots: [],
  loadedPlace: undefined,
  loading: true,
};

function keyOf(place: Place): ListingKey | undefined {
  if (place === TRASH) return TRASH;
  if (place === null) return null;
  return isFolder(place) ? place : undefined;
}

function automaticReloadDelay(error: unknown): number {
  const retryAfter = (error as { retryAfter?: string | null }).retryAfter ?? null;
  return Math.max(MIN_AUTOMATIC_RELOAD_MS, retryDelay(0, retryAfter));
}

export function useListingLoader({ client, place, clock, onError }: LoaderOptions): ListingLoader {
  const [state, setState] = useState<ListingState>(initialState);
  const placeRef = useRef(place);
  placeRef.current = place;
  const patches = useRef<ListingPatch[]>([]);
  const generation = useRef(0);
  const running = useRef<AbortController | null>(null);
  const retryTimer = useRef<unknown>(null);
  const latest = useRef({ client, clock, onError });
  latest.current = { client, clock, onError };

  const stop = useCallback(() => {
    running.current?.abort();
    running.current = null;
    if (retryTimer.current !== null) latest.current.clock.clear(retryTimer.current);
    retryTimer.current = null;
  }, []);

  const load = useCallback(
    (requested?: Place) => {
      const target = requested === undefined ? placeRef.current : requested;
      const { client: base, clock, onError: report } = latest.current;
      const current = ++generation.current;
      stop();
      const controller = new AbortController();
      running.current = controller;
      const api = base.withOptions({ signal: controller.signal, retries: 0 });
      const isCurrent = () => current === generation.current && placeRef.current === target;
      setState((previous) => ({ ...previous, loading: true }));
      const placeListing: Promise<FolderListing | TrashListing | null> =
        target === TRASH ? api.trash() : isFolder(target) ? api.items(target) : Promise.resolve(null);
      return Promise.all([api.items(), placeListing])
        .then(([root, placeListed]) => {
          if (!isCurrent()) return null;
          // The root, and the management views, are served by the root request.
          const listed = placeListed ?? root;
          const key = keyOf(target);
          const fetched: FetchedListing[] = [{ key: null, listing: root }];
          if (key !== undefined && key !== null) fetched.push({ key, listing: listed });
          patches.current = pruneListingPatches(patches.current, fetched, clock.now());
          const roots = applyListingPatches(root, null, patches.current).folders;
          setState((previous) => {
            const next = { ...previous, loadedPlace: target, roots };
            if (isManagementView(target)) return next;
            if ("breadcrumbs" in listed) return { ...next, listing: applyListingPatches(listed, target, patches.current) };
            return { ...next, trash: applyListingPatches(listed, TRASH, patches.current) };
          });
          if (!isManagementView(target)) report(null);
          return null;
        })
        .catch((error: unknown) => {
          if (controller.signal.aborted || !isCurrent()) return null;
          controller.abort();
          if (isRetryable(error)) {
            retryTimer.current = clock.set(() => {
              retryTimer.current = null;
              void load();
            }, automaticReloadDelay(error));
          }
          report(error);
          return error;
        })
        .finally(() => {
          if (current === generation.current) setState((previous) => ({ ...previous, loading: false }));
        });
    },
    [stop],
  );

  const enter = useCallback(
    (next: Place) => {
      placeRef.current = next;
      setState((previous) => ({ ...previous, loading: true, loadedPlace: undefined, listing: emptyListing, trash: emptyTrash }));
      void load(next);
    },
    [load],
  );

  const addPatch = useCallback((patch: ListingPatch) => {
    patches.current = addListingPatch(patches.current, patch);
    const entries = patches.current;
    // The listing shown is the root's or a folder's; the management views
    // and the trash have none of their own.
    const key = keyOf(placeRef.current);
    const listingKey = key === TRASH ? undefined : key;
    setState((previous) => ({
      ...previous,
      roots: applyListingPatches({ folders: previous.roots, files: [] }, null, entries).folders as Folder[],
      listing: listingKey === undefined ? previous.listing : applyListingPatches(previous.listing, listingKey, entries),
      trash: applyListingPatches(previous.trash, TRASH, entries),
    }));
  }, []);

  const dropPatches = useCallback((ids: Iterable<string>) => {
    patches.current = dropListingPatches(patches.current, ids);
  }, []);

  const replaceTrash = useCallback((trash: TrashListing) => {
    setState((previous) => ({ ...previous, trash: applyListingPatches(trash, TRASH, patches.current) }));
  }, []);

  // Unmounting abandons the load and the pending reload.
  useEffect(() => stop, [stop]);

  return { ...state, load, enter, addPatch, dropPatches, replaceTrash };
}
