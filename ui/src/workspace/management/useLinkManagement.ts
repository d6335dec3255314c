// What the share and upload-request views have in common around their table:
// the search text and status filter, the revoke question and where the focus
// goes after it, and the empty table's action (reset the filters, else
// browse the files).
// Touches: DOM (focus).
import { useRef, useState } from "react";
import { useLinkList, type LinkEntry } from "../../kit";
import type { LinkFilter } from "./ManagementHeading";
import { nextFocusAfterRevoke } from "./nextFocus";

// Whether a link with the given liveness passes the status filter.
export function passesLinkFilter(live: boolean, filter: LinkFilter): boolean {
  if (filter === "active") return live;
  if (filter === "closed") return !live;
  return true;
}

export interface LinkManagementOptions<T extends LinkEntry> {
  load: () => Promise<T[]>;
  revoke: (publicRef: string) => Promise<unknown>;
  select: (entries: T[], query: string, filter: LinkFilter) => T[];
  onBrowse: () => void;
  revision?: unknown;
}

export function useLinkManagement<T extends LinkEntry>(options: LinkManagementOptions<T>) {
  const list = useLinkList(options.load, options.revoke, options.revision);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<LinkFilter>("active");
  const [asking, setAsking] = useState<T | null>(null);
  const [focusRequest, setFocusRequest] = useState<{ publicRef: string } | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const shown = options.select(list.entries, query, filter);
  const filtered = query.trim() !== "" || filter !== "active";

  const askRevoke = (entry: T) => {
    if (entry.state === "revoked") return;
    list.clearRevokeError();
    setAsking(entry);
  };
  const confirmRevoke = async () => {
    if (!asking) return;
    const next = nextFocusAfterRevoke(
      shown.map((entry) => entry.publicRef),
      asking.publicRef,
    );
    if (!(await list.revoke(asking.publicRef))) return;
    setAsking(null);
    if (next === null) heading.current?.focus();
    else setFocusRequest({ publicRef: next });
  };
  const emptyAction = () => {
    if (filtered) {
      setQuery("");
      setFilter("active");
    } else options.onBrowse();
  };

  return {
    list,
    query,
    setQuery,
    filter,
    setFilter,
    shown,
    filtered,
    asking,
    askRevoke,
    confirmRevoke,
    closeRevoke: () => setAsking(null),
    focusRequest,
    heading,
    emptyAction,
  };
}
