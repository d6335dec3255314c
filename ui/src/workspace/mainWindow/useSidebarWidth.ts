// The window's sidebar width: read once from the native window state, then
// set by the user, clamped to its limits, and stored again.
// Touches: the desktop side's window state (through its contract).
import { useCallback, useEffect, useRef, useState } from "react";
import { clampSidebarWidth, readSidebarWidth, sidebarWidthLimits, storeSidebarWidth } from "../../desktop";

export function useSidebarWidth(): { width: number; resize: (width: number) => void } {
  const [width, setWidth] = useState<number>(sidebarWidthLimits.default);
  const resized = useRef(false);

  useEffect(() => {
    let live = true;
    readSidebarWidth()
      .then((stored) => {
        // The user's own choice wins over a width that arrives after it.
        if (live && !resized.current) setWidth(stored);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const resize = useCallback((asked: number) => {
    // A drag far past an edge reports widths beyond the limits, even negative ones.
    const next = clampSidebarWidth(asked);
    resized.current = true;
    setWidth(next);
    storeSidebarWidth(next).catch(() => console.warn("sidebar_width_not_stored"));
  }, []);

  return { width, resize };
}
