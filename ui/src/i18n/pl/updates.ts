import type { updates as English } from "../en/updates";
import type { Shape } from "../shape";

export const updates: Shape<typeof English> = {
  details: "Szczegóły",
  close: "Zamknij",
  available: (version) => `Nowa wersja ${version}`,
  install: "Zainstaluj",
  downloading: (percent) => `Pobieranie... ${percent}%`,
  progressLabel: "Pobieranie aktualizacji",
  ready: "Aktualizacja gotowa",
  restart: "Uruchom ponownie",
  title: "Aktualizacja",
  stay: "Nie teraz",
  transferWarning: "Trwają transfery. Uruchomić ponownie teraz? Niedokończone transfery zostaną przerwane.",
};
