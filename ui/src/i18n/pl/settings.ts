import type { settings as English } from "../en/settings";
import type { Shape } from "../shape";

export const settings: Shape<typeof English> = {
  general: "Ogólne",
  language: "Język / Language",
  system: "System",
  polish: "Polski",
  english: "English",
  persistenceFailed: "Nie udało się zapisać języka. Wybór działa do zamknięcia aplikacji.",
  notificationsFailed: "Nie udało się zapisać ustawienia powiadomień. Pozostaje bez zmian.",
};
