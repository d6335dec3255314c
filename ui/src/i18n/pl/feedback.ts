import type { feedback as English } from "../en/feedback";
import { formatNumber } from "../format";
import { polishPlural } from "../phrases";
import type { Shape } from "../shape";

// "N elementów przeniesionych": the participle agrees with the count.
function movedItems(count: number): string {
  const words = polishPlural(
    count,
    "element przeniesiony",
    "elementy przeniesione",
    "elementów przeniesionych",
    "elementu przeniesionego",
  );
  return `${formatNumber(count)} ${words}`;
}

export const feedback: Shape<typeof English> = {
  trashedOne: (name) => `Przeniesiono „${name}” do Ostatnio usuniętych.`,
  trashedMany: (count) => `${movedItems(count)} do Ostatnio usuniętych.`,
  restoredOne: (name) => `Przywrócono „${name}”.`,
  restoredMany: (count) =>
    `Przywrócono: ${formatNumber(count)} ${polishPlural(count, "element", "elementy", "elementów", "elementu")}.`,
  movedOne: (name, destination) => `Przeniesiono „${name}” do „${destination}”.`,
  movedMany: (count, destination) => `${movedItems(count)} do „${destination}”.`,
  createdIn: (name, parent) => `Utworzono folder „${name}” w „${parent}”.`,
  downloading: (count) =>
    `Pobieranie do folderu Pobrane: ${formatNumber(count)} ${polishPlural(count, "plik", "pliki", "plików", "pliku")}.`,
  undo: "Cofnij",
  show: "Pokaż",
  dismiss: "Zamknij powiadomienie",
  notifications: "Powiadomienia",
};
