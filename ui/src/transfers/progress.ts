// One summary of what the transfers (and the assistant's tasks) are doing:
// counts per kind of work, bytes, time left and failures, kept for a working
// period so that transfers following each other closely count together and
// a finished period stays readable until new work begins.
// Touches: pure logic (reads the catalogue for the tray line).
import type { TaskProgress } from "../assistant/taskProgress";
import { catalogue } from "../i18n/catalogue";
import { formatBytes } from "../i18n/format";
import type { TransferItem, TransferStatus } from "./engine";

export const transferStatusOrder: Record<TransferStatus, number> = {
  error: 0,
  active: 1,
  queued: 2,
  done: 3,
  cancelled: 4,
};

// Rows by status order, keeping their order within one status.
export function sortByStatus<T extends { status: TransferStatus }>(rows: readonly T[]): T[] {
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => transferStatusOrder[a.row.status] - transferStatusOrder[b.row.status] || a.index - b.index)
    .map(({ row }) => row);
}

export interface DirectionSummary {
  current: number;
  total: number;
  done: number;
  // Ended without sending anything: skipped at a name conflict (absent when none).
  skipped?: number;
  pending: number;
}

export interface ProgressSummary {
  pending: boolean;
  uploads?: DirectionSummary;
  downloads?: DirectionSummary;
  mixed?: DirectionSummary;
  tasks?: DirectionSummary;
  sent: number;
  size: number;
  remaining: number | null;
  failed: number;
}

export type ProgressTracker = (items: readonly TransferItem[], tasks?: readonly TaskProgress[]) => ProgressSummary;

// A new period begins only when work starts this long after the last ended.
export const periodGapMs = 3_000;

const isPending = (item: TransferItem) => item.status === "queued" || item.status === "active";
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function directionSummary(items: readonly TransferItem[]): DirectionSummary | undefined {
  const counted = items.filter((item) => item.status !== "cancelled");
  if (counted.length === 0) return undefined;
  const done = counted.filter((item) => item.status === "done" && item.skipped !== true).length;
  const skipped = counted.filter((item) => item.status === "done" && item.skipped === true).length;
  const ended = counted.filter((item) => item.status === "done" || item.status === "error").length;
  const summary: DirectionSummary = {
    total: counted.length,
    done,
    pending: counted.filter(isPending).length,
    current: Math.min(counted.length, ended + 1),
  };
  if (skipped > 0) summary.skipped = skipped;
  return summary;
}

function timeLeft(pending: boolean, size: number, sent: number, speed: number): number | null {
  return pending && speed > 0 ? Math.max(1, Math.ceil((size - sent) / speed)) : null;
}

// Bytes of the items that count towards the period's progress.
function bytesOf(items: readonly TransferItem[]): { size: number; sent: number } {
  let size = 0;
  let sent = 0;
  for (const item of items) {
    if (item.status === "cancelled" || item.status === "error" || item.skipped === true) continue;
    const itemSize = Math.max(0, item.size);
    size += itemSize;
    sent += item.status === "done" ? itemSize : clamp(item.sent, 0, itemSize);
  }
  return { size, sent };
}

const activeSpeed = (items: readonly TransferItem[]) =>
  items.reduce((sum, item) => sum + (item.status === "active" ? item.speed : 0), 0);

function addTask(summary: DirectionSummary | undefined, task: TaskProgress, given: boolean): DirectionSummary {
  const next = summary ?? { current: 0, total: 0, done: 0, pending: 0 };
  const filesTotal = Math.max(0, task.filesTotal);
  const filesDone = clamp(task.filesDone, 0, filesTotal);
  const total = next.total + filesTotal;
  const done = next.done + filesDone;
  const added: DirectionSummary = {
    total,
    done,
    pending: next.pending + (given ? filesTotal - filesDone : 0),
    current: Math.min(total, done + 1),
  };
  if (next.skipped !== undefined) added.skipped = next.skipped;
  return added;
}

const taskKind = (direction: string) =>
  direction === "task" ? "tasks" : direction === "upload" ? "uploads" : direction === "download" ? "downloads" : "mixed";

export function createProgressTracker(now: () => number = Date.now): ProgressTracker {
  const period = new Map<string, TransferItem>();
  let excluded = new Set<string>();
  let userWasPending = false;
  // When user transfers last became idle; null while they never were busy.
  let idleSince: number | null = null;
  const periodTasks = new Map<string, TaskProgress>();
  let workWasGoing = false;

  const idleLongEnough = (time: number) => idleSince === null || time - idleSince >= periodGapMs;
  const newPeriod = (user: readonly TransferItem[]) => {
    period.clear();
    excluded = new Set(user.filter((item) => !isPending(item)).map((item) => item.id));
  };

  return (items, tasks = []) => {
    const time = now();
    const user = items.filter((item) => item.assistantOperationId === undefined);
    const userPending = user.some(isPending);
    if (userPending && !userWasPending && idleLongEnough(time)) newPeriod(user);
    for (const item of user) if (!excluded.has(item.id)) period.set(item.id, item);
    if (userWasPending && !userPending) idleSince = time;
    userWasPending = userPending;

    const working = userPending || tasks.length > 0;
    if (working && !workWasGoing) {
      periodTasks.clear();
      if (!userPending && idleLongEnough(time)) newPeriod(user);
    }
    workWasGoing = working;
    for (const task of tasks) periodTasks.set(task.id, task);

    const periodItems = [...period.values()];
    const summary: ProgressSummary = { pending: working, sent: 0, size: 0, remaining: null, failed: 0 };
    const uploads = directionSummary(periodItems.filter((item) => item.direction === "upload"));
    const downloads = directionSummary(periodItems.filter((item) => item.direction === "download"));
    if (uploads) summary.uploads = uploads;
    if (downloads) summary.downloads = downloads;
    Object.assign(summary, bytesOf(periodItems));
    const given = new Set(tasks.map((task) => task.id));
    for (const task of periodTasks.values()) {
      const kind = taskKind(task.direction);
      summary[kind] = addTask(summary[kind], task, given.has(task.id));
      const bytesTotal = Math.max(0, task.bytesTotal);
      summary.size += bytesTotal;
      summary.sent += clamp(task.bytesDone, 0, bytesTotal);
    }
    summary.failed = items.filter((item) => item.status === "error").length;
    summary.remaining = timeLeft(working, summary.size, summary.sent, activeSpeed(items));
    return summary;
  };
}

// A time left as the tray words it: seconds below a minute, minutes below an hour, else hours to a tenth.
export function formatRemaining(seconds: number): string {
  const { tray } = catalogue();
  if (seconds < 60) return tray.seconds(Math.max(1, Math.round(seconds)));
  if (seconds < 3_600) return tray.minutes(Math.round(seconds / 60));
  return tray.hours(Math.round(seconds / 360) / 10);
}

// The tray's one line, its parts joined with " · ".
export function trayLine(summary: ProgressSummary): string {
  const { round2Progress, tray } = catalogue();
  const parts: string[] = [];
  const { uploads, downloads, mixed, tasks } = summary;
  if (summary.pending) {
    if (uploads && uploads.pending > 0) parts.push(round2Progress.uploading(uploads.current, uploads.total));
    if (downloads && downloads.pending > 0) parts.push(round2Progress.downloading(downloads.current, downloads.total));
    if (mixed) parts.push(round2Progress.transferring(mixed.current, mixed.total));
    if (tasks) parts.push(round2Progress.working(tasks.current, tasks.total));
    if (summary.size > 0) parts.push(tray.bytes(formatBytes(summary.sent), formatBytes(summary.size)));
    if (summary.remaining !== null) parts.push(tray.remaining(formatRemaining(summary.remaining)));
  } else {
    if (uploads && uploads.done > 0) parts.push(tray.uploaded(uploads.done));
    if (downloads && downloads.done > 0) parts.push(tray.downloaded(downloads.done));
    if (uploads?.skipped) parts.push(tray.skipped(uploads.skipped));
  }
  if (summary.failed > 0) parts.push(tray.failed(summary.failed));
  return parts.length === 0 ? tray.finished : parts.join(" · ");
}
