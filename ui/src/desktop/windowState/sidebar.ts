// The page's sidebar width, kept by the native window state: its limits, and
// reading and storing it through the window "main". Outside the desktop
// shell nothing native happens.
// Touches: bridge through ./native, timers.
import { emitSidebarRequest, insideShell, listenSidebarResponses } from "./native";

export const sidebarWidthLimits = { min: 200, max: 360, default: 232 } as const;
const answerWaitMs = 2000;

export function clampSidebarWidth(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return sidebarWidthLimits.default;
  return Math.round(Math.min(Math.max(value, sidebarWidthLimits.min), sidebarWidthLimits.max));
}

// The stored width; the default when no answer comes within two seconds.
export async function readSidebarWidth(): Promise<number> {
  if (!insideShell()) return sidebarWidthLimits.default;
  const requestId = crypto.randomUUID();
  let settle: (width: number) => void = () => {};
  const result = new Promise<number>((resolve) => {
    settle = resolve;
  });
  const unlisten = await listenSidebarResponses((payload) => {
    if (payload.requestId === requestId) settle(clampSidebarWidth(payload.width));
  });
  const timer = setTimeout(() => settle(sidebarWidthLimits.default), answerWaitMs);
  const done = () => {
    clearTimeout(timer);
    unlisten();
  };
  try {
    await emitSidebarRequest({ requestId });
  } catch (error) {
    done();
    throw error;
  }
  const width = await result;
  done();
  return width;
}

// Sends the width to be stored; no answer is awaited.
export async function storeSidebarWidth(width: number): Promise<void> {
  if (!insideShell()) return;
  await emitSidebarRequest({ width: clampSidebarWidth(width) });
}
