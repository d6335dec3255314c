// Ordering of asynchronous work: a first-in-first-out limit on how much runs
// at once, and a refresh that never runs twice at the same time.
// Touches: pure logic.

export type Job<T> = () => T | Promise<T>;

// At most `limit` jobs run at once; waiting jobs start strictly in the order
// `run` was called. A waiting job cannot be withdrawn: a job that must not
// start after a cancellation checks its own signal when it begins.
export class ConcurrencyLimiter {
  readonly limit: number;
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(limit: number) {
    if (!Number.isInteger(limit) || limit < 1) throw new Error("invalid_queue_limit");
    this.limit = limit;
  }

  // Jobs running now.
  get active(): number {
    return this.running;
  }

  // Jobs waiting for a slot.
  get queued(): number {
    return this.waiting.length;
  }

  run<T>(job: Job<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.running += 1;
        let result: Promise<T>;
        try {
          result = Promise.resolve(job());
        } catch (error) {
          result = Promise.reject(error);
        }
        result.then(resolve, reject).finally(() => this.release());
      };
      if (this.running < this.limit) start();
      else this.waiting.push(start);
    });
  }

  private release(): void {
    this.running -= 1;
    this.waiting.shift()?.();
  }
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// A refresh that runs at most once at a time: calls made while it runs share
// one further run, which starts once the current one has settled, whatever
// its outcome. So any number of calls during a run cause exactly one more.
export function serializedRefresh<T>(refresh: () => T | Promise<T>): () => Promise<T> {
  let running = false;
  let next: Deferred<T> | null = null;

  const start = (): Promise<T> => {
    running = true;
    let run: Promise<T>;
    try {
      run = Promise.resolve(refresh());
    } catch (error) {
      run = Promise.reject(error);
    }
    const settled = () => {
      const waiting = next;
      next = null;
      // Still "running" until the further run has begun, so no call slips in between.
      if (waiting === null) running = false;
      else queueMicrotask(() => start().then(waiting.resolve, waiting.reject));
    };
    run.then(settled, settled);
    return run;
  };

  return () => {
    if (!running) return start();
    next ??= deferred<T>();
    return next.promise;
  };
}
