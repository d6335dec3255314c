// The height of what sits below the list: the status bar and the transfers
// tray. The folded assistant floats over the list's lower corner and is
// lifted by this much, so that a tray full of rows never pushes the status
// bar's Refresh button (or the tray's own controls) under the prompt.
// Touches: DOM (reads the heights of the main column's footer and tray).
import { type RefObject, useLayoutEffect, useState } from "react";

const foot = ":scope > .window-footer, :scope > .tray";

export function useFootClearance(main: RefObject<HTMLElement | null>, trayMounted: boolean): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const column = main.current;
    if (!column) return;
    const parts = [...column.querySelectorAll<HTMLElement>(foot)];
    const measure = () => setHeight(parts.reduce((sum, part) => sum + part.offsetHeight, 0));
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    for (const part of parts) observer?.observe(part);
    return () => observer?.disconnect();
  }, [main, trayMounted]);
  return height;
}
