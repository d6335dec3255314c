import type { app as English } from "../en/app";
import type { Shape } from "../shape";

export const app: Shape<typeof English> = {
  openingDelayed: "Łączenie z Velun trwa dłużej niż zwykle…",
  connectionRetrying: "Brak odpowiedzi z Velun. Ponawiam połączenie…",
  opening: "Otwieranie Twojej przestrzeni…",
  retry: "Spróbuj ponownie",
  offline: "Brak połączenia z serwerem",
};
