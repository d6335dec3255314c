import type { round2Progress as English } from "../en/round2Progress";
import { formatNumber } from "../format";
import type { Shape } from "../shape";

export const round2Progress: Shape<typeof English> = {
  working: (current, total) => `Asystent: ${formatNumber(current)} z ${formatNumber(total)}`,
  taskStatus: (current, total, percent) => `Asystent: ${current} z ${total} - ${percent}%`,
  uploading: (current, total) => `Wysyłam ${formatNumber(current)} z ${formatNumber(total)}`,
  downloading: (current, total) => `Pobieram ${formatNumber(current)} z ${formatNumber(total)}`,
  transferring: (current, total) => `Przesyłam ${formatNumber(current)} z ${formatNumber(total)}`,
  status: (current, total, percent) => `Przesyłanie ${current} z ${total} - ${percent}%`,
};
