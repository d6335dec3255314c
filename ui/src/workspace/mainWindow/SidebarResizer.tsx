// The splitter between the sidebar and the list: dragged with the pointer,
// reset by a double click, moved by keys. It reports widths as the user
// makes them; the window clamps and stores them.
// Touches: DOM (pointer capture, focus).
import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import { sidebarWidthLimits } from "../../desktop";
import { useCatalogue } from "../../i18n";

export interface SidebarResizerProps {
  width: number;
  onResize: (width: number) => void;
}

const STEP = 10;
const LARGE_STEP = 20;

// The width a key asks for, or undefined when the key does not resize.
export function widthForKey(key: string, shift: boolean, width: number): number | undefined {
  switch (key) {
    case "ArrowLeft":
      return width - (shift ? LARGE_STEP : STEP);
    case "ArrowRight":
      return width + (shift ? LARGE_STEP : STEP);
    case "Home":
      return sidebarWidthLimits.min;
    case "End":
      return sidebarWidthLimits.max;
    case "Enter":
      return sidebarWidthLimits.default;
    default:
      return undefined;
  }
}

interface Drag {
  pointerId: number;
  startX: number;
  startWidth: number;
}

export function SidebarResizer({ width, onResize }: SidebarResizerProps) {
  const texts = useCatalogue()().files;
  const drag = useRef<Drag | null>(null);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = widthForKey(event.key, event.shiftKey, width);
    if (next === undefined) return;
    event.preventDefault();
    onResize(next);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const splitter = event.currentTarget;
    splitter.focus();
    splitter.setPointerCapture(event.pointerId);
    drag.current = { pointerId: event.pointerId, startX: event.clientX, startWidth: width };
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (current === null || current.pointerId !== event.pointerId) return;
    onResize(current.startWidth + event.clientX - current.startX);
  };

  const endDrag = (event: PointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointerId !== event.pointerId) return;
    drag.current = null;
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  return (
    <div
      className="sidebar-splitter"
      role="separator"
      aria-orientation="vertical"
      tabIndex={0}
      aria-label={texts.sidebarWidth}
      aria-controls="cloud-sidebar"
      aria-valuemin={sidebarWidthLimits.min}
      aria-valuemax={sidebarWidthLimits.max}
      aria-valuenow={width}
      title={texts.resizeSidebar}
      onKeyDown={onKeyDown}
      onDoubleClick={() => onResize(sidebarWidthLimits.default)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onLostPointerCapture={endDrag}
    />
  );
}
