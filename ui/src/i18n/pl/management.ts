import type { management as English } from "../en/management";
import type { Shape } from "../shape";
import { formatNumber } from "../format";

export const management: Shape<typeof English> = {
  search: "Szukaj po nazwie pliku",
  searchBuckets: "Szukaj po nazwie wiaderka lub folderu",
  inactive: "Nieaktywne",
  dropBlocked: "Otwórz folder w Velun, aby wysłać do niego pliki.",
  filter: "Stan linku",
  active: "Aktywne",
  expired: "Wygasłe",
  closed: "Zamknięte",
  all: "Wszystkie",
  created: "Utworzono",
  password: "Hasło",
  actions: "Działania",
  showFile: "Pokaż plik",
  showFiles: "Pokaż pliki",
  collect: "Zbieraj pliki",
  linkNotice: "Pełny link jest widoczny tylko przy tworzeniu; zapisanych linków nie można ponownie skopiować.",
  bucketNotice: "Nadawcy mogą tylko dodawać pliki; nie widzą zawartości folderu.",
  emptyShares: "Nie masz aktywnych linków. Udostępnij plik z jego menu.",
  emptyBuckets: "Nie masz aktywnych wiaderek. Wybierz folder Zwykły i kliknij „Zbieraj pliki”.",
  noMatches: "Żaden link nie pasuje do wyszukiwania i wybranego filtra.",
  browseFiles: "Pokaż moje pliki",
  chooseFolder: "Wybierz folder",
  resetFilters: "Wyczyść filtry",
  missingFolder: "Ten folder już nie istnieje",
  downloadCount: (a, b) =>
    b === null ? `${formatNumber(a)} · bez limitu` : `${formatNumber(a)} z ${formatNumber(b)}`,
  shareState: {
    active: "Aktywny",
    locked: "Chwilowo zablokowany",
    expired: "Wygasł",
    exhausted: "Limit osiągnięty",
    revoked: "Unieważniony",
  },
};
