// The main window's time: timers and the present moment, swapped in tests.
// Touches: timers.
import { systemClock, type Clock } from "../../kit/toasts";

export interface WindowClock extends Clock<unknown> {
  now(): number;
}

export const systemWindowClock: WindowClock = {
  set: (callback, ms) => systemClock.set(callback, ms),
  clear: (handle) => systemClock.clear(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};
