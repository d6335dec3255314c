// Sends only the newest menu-bar summary, one at a time and at least 250 ms
// apart, however fast the transfers report.
// Touches: timers.

export const summaryIntervalMs = 250;

export interface SummaryThrottle<T> {
  push(value: T): void;
  dispose(): void;
}

export function createSummaryThrottle<T>(
  send: (value: T) => Promise<unknown>,
  onError: (error: unknown) => void,
): SummaryThrottle<T> {
  let lastSend = Number.NEGATIVE_INFINITY;
  let unsent: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let inFlight = false;
  let disposed = false;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const schedule = () => {
    if (disposed || inFlight || timer !== null || unsent === null) return;
    const wait = Math.max(0, summaryIntervalMs - (Date.now() - lastSend));
    if (wait > 0) timer = setTimeout(sendNow, wait);
    else sendNow();
  };

  function sendNow() {
    clearTimer();
    if (disposed || unsent === null) return;
    const { value } = unsent;
    unsent = null;
    lastSend = Date.now();
    inFlight = true;
    let sending: Promise<unknown>;
    try {
      sending = send(value);
    } catch (error) {
      sending = Promise.reject(error);
    }
    void sending.catch(onError).finally(() => {
      inFlight = false;
      schedule();
    });
  }

  return {
    push(value) {
      unsent = { value };
      schedule();
    },
    dispose() {
      disposed = true;
      clearTimer();
    },
  };
}
