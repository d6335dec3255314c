import type { assistantNotifications as English } from "../en/assistantNotifications";
import type { Shape } from "../shape";
import { formatNumber } from "../format";

export const assistantNotifications: Shape<typeof English> = {
  enabled: "Powiadamiaj, gdy Asystent skończy albo czeka na mnie",
  privateTitle: "Velun",
  doneTitle: "Gotowe",
  doneBody: "Plan zakończony.",
  waitingTitle: "Velun",
  waitingBody: "Asystent czeka na Twoją decyzję. Otwórz rozmowę, żeby kontynuować.",
  planWaitingBody: "Plan czeka na Twoją zgodę.",
  accessWaitingBody: "Asystent prosi o dostęp do folderu.",
  questionWaitingBody: "Asystent czeka na odpowiedź.",
  replyTitle: "Velun",
  replyBody: "Odpowiedź asystenta jest gotowa. Otwórz rozmowę, żeby ją przeczytać.",
  errorTitle: "Velun",
  errorBody: "Nie udało się dokończyć zadania. Otwórz rozmowę i sprawdź wynik.",
  counts: (a, b, c) =>
    `Wykonano: ${formatNumber(a)}. Pominięto: ${formatNumber(b)}. Wymaga sprawdzenia: ${formatNumber(c)}.`,
};
