import type { common as English } from "../en/common";
import type { Shape } from "../shape";

export const common: Shape<typeof English> = {
  retry: "Spróbuj ponownie",
  cancel: "Anuluj",
  save: "Zapisz",
  copy: "Kopiuj",
  copied: "Skopiowano",
  next: "Dalej",
  back: "Wróć",
  confirm: "Potwierdź",
  done: "Gotowe",
  refresh: "Odśwież",
  brand: "Velun",
  email: "E-mail",
  hide: "Ukryj",
  close: "Zamknij",
  viewFailed: "Nie udało się wyświetlić tej części okna.",
};
