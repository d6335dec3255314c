import type { tray as English } from "../en/tray";
import { formatNumber } from "../format";
import { polishPlural } from "../phrases";
import type { Shape } from "../shape";

function files(count: number): string {
  return `${formatNumber(count)} ${polishPlural(count, "plik", "pliki", "plików", "pliku")}`;
}

export const tray: Shape<typeof English> = {
  uploading: (current, total) => `Wysyłanie ${formatNumber(current)} z ${formatNumber(total)}`,
  downloading: (current, total) => `Pobieranie ${formatNumber(current)} z ${formatNumber(total)}`,
  bytes: (done, total) => `${done} z ${total}`,
  remaining: (duration) => `zostało ok. ${duration}`,
  seconds: (seconds) => `${formatNumber(seconds)} s`,
  minutes: (minutes) => `${formatNumber(minutes)} min`,
  hours: (hours) => `${formatNumber(hours)} h`,
  uploaded: (count) => `Wysłano ${files(count)}`,
  downloaded: (count) => `Pobrano ${files(count)}`,
  failed: (count) => `Nieudane: ${formatNumber(count)}`,
  skipped: (count) => `Pominięte: ${formatNumber(count)}`,
  finished: "Transfery zakończone",
  expand: "Pokaż listę transferów",
  collapse: "Zwiń listę transferów",
  clear: "Wyczyść zakończone",
};
