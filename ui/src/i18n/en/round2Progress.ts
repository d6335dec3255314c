// Progress lines of the menu bar and the tray; the texts with percents take
// numbers already formatted by the caller.
import { formatNumber } from "../format";

export const round2Progress = {
  working: (current: number, total: number) => `Assistant: ${formatNumber(current)} of ${formatNumber(total)}`,
  taskStatus: (current: string, total: string, percent: string) => `Assistant: ${current} of ${total} - ${percent}%`,
  uploading: (current: number, total: number) => `Uploading ${formatNumber(current)} of ${formatNumber(total)}`,
  downloading: (current: number, total: number) => `Downloading ${formatNumber(current)} of ${formatNumber(total)}`,
  transferring: (current: number, total: number) => `Transferring ${formatNumber(current)} of ${formatNumber(total)}`,
  status: (current: string, total: string, percent: string) => `Transferring ${current} of ${total} - ${percent}%`,
};
