// What the menu-bar icon shows: its menu texts in the active language and
// the one status line summing up transfers and the assistant's tasks.
// Touches: pure logic (reads the catalogue).
import type { TaskProgress } from "../assistant/taskProgress";
import { catalogue, formatNumber } from "../i18n";
import type { TransferItem } from "../transfers/engine";
import { createProgressTracker, type DirectionSummary, type ProgressSummary } from "../transfers/progress";
import type { TraySummaryRecord } from "./native";

export type { TraySummaryRecord } from "./native";

export function trayLabels() {
  const texts = catalogue();
  const { desktop } = texts;
  const { emptyTrashAction, ...file } = desktop.menu.file;
  return {
    uploadFiles: desktop.uploadFiles,
    uploadFolder: desktop.uploadFolder,
    idle: desktop.idle,
    open: desktop.open,
    quit: desktop.quit,
    assistant: texts.assistant.title,
    menu: { ...desktop.menu, assistant: texts.assistant.title, file: { ...file, emptyTrash: emptyTrashAction } },
  };
}

export type TrayLabels = ReturnType<typeof trayLabels>;

// Built anew each time so that it follows the active language.
export function idleTraySummary(): TraySummaryRecord {
  return { status: catalogue().desktop.idle, percent: null, active: false };
}

const none: DirectionSummary = { current: 0, total: 0, done: 0, pending: 0 };
const clampPercent = (value: number) => Math.min(100, Math.max(0, value));
const sum = (groups: readonly (DirectionSummary | undefined)[], key: "total" | "done") =>
  groups.reduce((total, group) => total + (group?.[key] ?? 0), 0);
// The one being worked on counts as current, never past the end.
const currentOf = (total: number, done: number) => formatNumber(Math.min(total, done + 1));

function percentOf(summary: ProgressSummary, total: number, done: number): number {
  if (summary.size > 0) return clampPercent(Math.floor((summary.sent / summary.size) * 100));
  if (total > 0) return clampPercent(Math.floor((done / total) * 100));
  return 0;
}

export function traySummary(summary: ProgressSummary): TraySummaryRecord {
  if (!summary.pending) return idleTraySummary();
  const { uploads, downloads, mixed, tasks } = summary;
  const all = [uploads, downloads, mixed, tasks];
  const total = sum(all, "total");
  const done = sum(all, "done");
  const percent = percentOf(summary, total, done);
  const shown = formatNumber(percent);
  const up = uploads?.pending ?? 0;
  const down = downloads?.pending ?? 0;
  const texts = catalogue();
  let status: string;
  if (tasks) {
    status = texts.round2Progress.taskStatus(currentOf(total, done), formatNumber(total), shown);
  } else if (mixed || (up === 0 && down === 0)) {
    const transfers = [uploads, downloads, mixed];
    const transfersTotal = sum(transfers, "total");
    const current = currentOf(transfersTotal, sum(transfers, "done"));
    status = texts.round2Progress.status(current, formatNumber(transfersTotal), shown);
  } else if (up > 0 && down > 0) {
    status = texts.desktop.mixed(formatNumber(up), formatNumber(down), shown);
  } else {
    const verb = up > 0 ? texts.desktop.uploading : texts.desktop.downloading;
    const group = (up > 0 ? uploads : downloads) ?? none;
    status = texts.desktop.progress(verb, formatNumber(group.current), formatNumber(group.total), shown);
  }
  return { status, percent, active: true };
}

export type TraySummarizer = (items: readonly TransferItem[], tasks: readonly TaskProgress[]) => TraySummaryRecord;

export function createTraySummarizer(): TraySummarizer {
  const tracker = createProgressTracker();
  return (items, tasks) => traySummary(tracker(items, tasks));
}
