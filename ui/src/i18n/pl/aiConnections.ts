import type { aiConnections as English } from "../en/aiConnections";
import type { Shape } from "../shape";

export const aiConnections: Shape<typeof English> = {
  host: "Host przekierowania",
  created: "Połączono",
  title: "Połączone aplikacje AI",
  intro: "Porządkuj pliki w chmurze wybranymi aplikacjami. Tutaj możesz odebrać im dostęp.",
  empty: "Brak połączonych aplikacji.",
  read: "Odczyt",
  write: "Porządkowanie i przenoszenie do Ostatnio usuniętych",
  revoke: "Odbierz dostęp",
  loading: "Wczytywanie…",
};
