import type { transfers as English } from "../en/transfers";
import { formatNumber } from "../format";
import { polishPlural, present } from "../phrases";
import type { Shape } from "../shape";

export const transfers: Shape<typeof English> = {
  retry: "Spróbuj ponownie",
  offline: "Brak połączenia, czekam…",
  waiting: "Serwis jest zajęty, czekam, by spróbować ponownie…",
  resume: "Wznów",
  discard: "Odrzuć",
  details: "Szczegóły",
  open: "Otwórz",
  reveal: "Pokaż w folderze",
  unfinished: (count) =>
    `${formatNumber(count)} ${polishPlural(
      count,
      "niedokończona wysyłka",
      "niedokończone wysyłki",
      "niedokończonych wysyłek",
      "niedokończonej wysyłki",
    )}`,
  batchProgress: (sent, total, secondsLeft) =>
    `${sent} z ${total}${present(secondsLeft) ? `, pozostało ${secondsLeft} s` : ""}`,
  materializing: "Pobieranie z dysku zdalnego…",
  preparingCount: (prepared, total) => `Przygotowuję ${prepared} z ${total}…`,
  preparingBatch: "Przygotowuję pliki…",
  downloadBatchSummary: (done, total, failed) => `Pobrano ${done} z ${total}. ${failed} nieudane lub anulowane.`,
  batchSummary: (done, total, skipped, failed) =>
    `Wysłano ${done} z ${total}. ${skipped} pominięte. ${failed} nieudane lub anulowane.`,
  nameMapping: (localPath, cloudName) => `${localPath} → ${cloudName}`,
  progressLabel: (name) => `Postęp: ${name}`,
  actionLabel: (action, name) => `${action}: ${name}`,
  progress: (direction, percent, speed, secondsLeft) =>
    `${direction}: ${percent}% · ${speed}/s${secondsLeft !== null ? ` · pozostało ${secondsLeft} s` : ""}`,
  title: "Transfery",
  queued: "W kolejce",
  downloadedToDestination: "Pobrano",
  destination: "Folder docelowy",
  downloaded: "Gotowe. Plik jest w Pobranych.",
  uploaded: "Wysłano",
  skipped: "Pominięto",
  cancelled: "Transfer anulowany.",
  failed: "Transfer nie powiódł się.",
  uploading: "Wysyłanie",
  downloading: "Pobieranie",
  savedAs: (name) => `Gotowe. Zapisano w Pobranych jako „${name}”.`,
};
