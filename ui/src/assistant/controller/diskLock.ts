// The disk turn: disk-changing work of every conversation runs one holder at
// a time, waiters first in, first out. A waiter is told who keeps it waiting
// and may give up its place.
// Touches: pure logic.

export interface DiskLockOptions<Owner> {
  // Runs when a holder takes the turn, before its work may start; while it
  // runs, waiters are still held up by the previous holder.
  prepare?: (owner: Owner, signal: AbortSignal) => Promise<void>;
  taken?: () => void;
  released?: () => void;
}

interface Waiter<Owner> {
  owner: Owner;
  signal: AbortSignal;
  blocked: (by: Owner | null) => void;
  resolve: (release: () => void) => void;
  reject: (error: unknown) => void;
}

export class DiskLock<Owner> {
  private current: Owner | null = null;
  private previous: Owner | null = null;
  private preparing = false;
  private readonly waiters: Waiter<Owner>[] = [];

  constructor(private readonly options: DiskLockOptions<Owner> = {}) {}

  get holder(): Owner | null {
    return this.current;
  }

  get held(): boolean {
    return this.current !== null;
  }

  // Who keeps a new waiter waiting now.
  blocker(): Owner | null {
    return this.preparing ? (this.previous ?? this.current) : this.current;
  }

  acquire(owner: Owner, signal: AbortSignal, blocked: (by: Owner | null) => void = () => {}): Promise<() => void> {
    signal.throwIfAborted();
    return new Promise((resolve, reject) => {
      const waiter: Waiter<Owner> = { owner, signal, blocked, resolve, reject };
      const onAbort = () => {
        const index = this.waiters.indexOf(waiter);
        if (index < 0) return;
        this.waiters.splice(index, 1);
        reject(signal.reason);
      };
      signal.addEventListener("abort", onAbort, { once: true });
      waiter.resolve = (release) => {
        signal.removeEventListener("abort", onAbort);
        resolve(release);
      };
      waiter.reject = (error) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      };
      this.waiters.push(waiter);
      if (this.current === null) void this.next();
      else blocked(this.blocker());
    });
  }

  private async next(): Promise<void> {
    const waiter = this.waiters.shift();
    if (waiter === undefined) return;
    this.current = waiter.owner;
    this.preparing = true;
    this.options.taken?.();
    this.tellWaiters();
    try {
      await this.options.prepare?.(waiter.owner, waiter.signal);
    } catch {
      // The turn is taken all the same: what the preparation read is only
      // a refresh that the release repeats.
    }
    this.preparing = false;
    this.tellWaiters();
    if (waiter.signal.aborted) {
      this.release(waiter.owner);
      waiter.reject(waiter.signal.reason);
      return;
    }
    let released = false;
    waiter.resolve(() => {
      if (released) return;
      released = true;
      this.release(waiter.owner);
    });
  }

  private release(owner: Owner): void {
    this.previous = owner;
    this.current = null;
    this.options.released?.();
    if (this.waiters.length > 0) void this.next();
  }

  private tellWaiters(): void {
    const by = this.blocker();
    for (const waiter of this.waiters) waiter.blocked(by);
  }
}
