// How the tool runtime reaches a native assistant command: with the run's
// activity id, after the activity is registered, under the run's and the
// call's signals, repeated while another command holds the disk.
// Touches: pure logic (the call it is given).
import { retryWhileDiskBusy, type DiskBusyOptions } from "../diskBusy";
import type { NativeCall } from "./native";

export interface InvokerOptions {
  activityId?: string;
  activate?: () => Promise<void>;
  signal?: AbortSignal;
  busy?: DiskBusyOptions;
}

export function joinSignals(...signals: (AbortSignal | undefined)[]): AbortSignal {
  const present = signals.filter((one): one is AbortSignal => one !== undefined);
  return present.length === 1 ? present[0]! : AbortSignal.any(present);
}

export class NativeInvoker {
  constructor(
    readonly call: NativeCall,
    readonly options: InvokerOptions = {},
  ) {}

  get activityId(): string | undefined {
    return this.options.activityId;
  }

  get runSignal(): AbortSignal | undefined {
    return this.options.signal;
  }

  async invoke<T = unknown>(command: string, args?: Record<string, unknown>, signal?: AbortSignal): Promise<T> {
    const joined = joinSignals(signal, this.options.signal);
    joined.throwIfAborted();
    await this.options.activate?.();
    const activityId = this.options.activityId;
    const sent = activityId === undefined ? args : { ...args, activityId };
    return (await retryWhileDiskBusy(() => this.call(command, sent), joined, this.options.busy)) as T;
  }

  // A command recorded for the session rather than the run (no activity id).
  async invokeUnscoped<T = unknown>(command: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<T> {
    const joined = joinSignals(signal, this.options.signal);
    return (await retryWhileDiskBusy(() => this.call(command, args), joined, this.options.busy)) as T;
  }
}
