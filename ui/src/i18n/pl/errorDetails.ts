import type { errorDetails as English } from "../en/errorDetails";
import type { Shape } from "../shape";

export const errorDetails: Shape<typeof English> = {
  uploadLease: (failure) => `Nie udało się odnowić czasu wysyłania, ponowię próbę: ${failure}`,
  archiveLocked: (date) => `Plik jest w Archiwum i nie można go usunąć przed ${date}.`,
  http: (status) => `Magazyn plików zwrócił błąd (HTTP ${status}). Spróbuj ponownie.`,
  uploadCleanup: (failure) => `Nie udało się wycofać wysyłania: ${failure}`,
  tempCleanup: (failure) => `Nie udało się usunąć szyfrogramu tymczasowego: ${failure}`,
  refresh: (failure) => `Nie udało się odświeżyć listy: ${failure}`,
  cancelParts: (failure) => `Nie udało się anulować pozostałych części: ${failure}`,
};
