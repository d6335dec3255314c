import type { sessions as English } from "../en/sessions";
import type { Shape } from "../shape";
import { formatNumber } from "../format";

export const sessions: Shape<typeof English> = {
  title: "Urządzenia i sesje",
  intro: "Sprawdź, skąd masz dostęp do plików w chmurze, i wyloguj nieużywane urządzenia.",
  current: "Ta aplikacja",
  lastUsed: "Ostatnia aktywność",
  created: "Zalogowano",
  pending: "Czeka na dokończenie logowania",
  loading: "Wczytywanie sesji…",
  empty: "Nie ma aktywnych sesji.",
  refresh: "Odśwież sesje",
  logout: "Wyloguj",
  logoutOthers: "Wyloguj wszystkie inne",
  confirm: "Potwierdź wylogowanie",
  confirmOne: (a) => `Wylogować urządzenie „${a}”?`,
  confirmCurrent: "Ta aplikacja zostanie wylogowana. Zaloguj się ponownie, aby wrócić do plików.",
  confirmOthers: (a, b) => `Wylogować wszystkie inne sesje (${formatNumber(b)}): ${a}? Ta aplikacja pozostanie zalogowana.`,
  revokeWarning:
    "Tej zmiany nie można cofnąć. Wcześniej wydane linki do pobrania mogą działać jeszcze do 15 minut.",
  revoked: "Urządzenie zostało wylogowane.",
  revokedOthers: (a) => `Wylogowane sesje: ${formatNumber(a)}.`,
};
