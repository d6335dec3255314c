import type { inbox as English } from "../en/inbox";
import type { Shape } from "../shape";

export const inbox: Shape<typeof English> = {
  title: "Skrzynka",
  open: "Skrzynka e-mail…",
  intro: "Zbieraj załączniki z e-maili w chmurze, aby szybko pobrać je na komputer, gdy będą potrzebne.",
  folderNote:
    "Nowa Skrzynka zapisuje załączniki w folderze „Skrzynka”. Przyjmuje wiadomości wyłącznie od zatwierdzonych nadawców.",
  loading: "Wczytywanie Skrzynki…",
  absent: "Skrzynka nie jest jeszcze włączona.",
  enable: "Włącz Skrzynkę",
  disable: "Wyłącz Skrzynkę",
  enabled: "Skrzynka jest włączona.",
  disabled: "Skrzynka jest wyłączona. Adres i odebrane pliki zostają zachowane.",
  address: "Adres Skrzynki",
  refresh: "Odśwież Skrzynkę",
  senders: "Zatwierdzeni nadawcy",
  senderHint: "Wpisz od 1 do 20 adresów e-mail, każdy w osobnym wierszu. Inni nadawcy nie mogą dodawać plików.",
  saveSenders: "Zapisz nadawców",
  invalidSenders: "Podaj od 1 do 20 poprawnych adresów e-mail, każdy w osobnym wierszu.",
  rotate: "Zmień adres Skrzynki",
  confirm: "Potwierdź zmianę",
  enableSummary:
    "Włącz Skrzynkę. Przy pierwszym włączeniu powstanie folder Zwykły „Skrzynka” i adres do przyjmowania załączników od zatwierdzonych nadawców.",
  disableSummary:
    "Skrzynka przestanie przyjmować wiadomości. Adres, lista zatwierdzonych nadawców i odebrane pliki zostaną zachowane. Możesz ją później włączyć ponownie.",
  senderSummary: (a) => `Tylko te adresy będą mogły dodawać pliki: ${a}.`,
  rotateWarning:
    "Stary adres przestanie działać i nie da się go przywrócić. Po zmianie przekaż nowy adres zatwierdzonym nadawcom. Odebrane pliki zostaną w folderze.",
  settingsChanged: "Ustawienia Skrzynki zostały zapisane.",
  undoLabel: "Ustawienia Skrzynki",
  refusedPrivate:
    "Skrzynka wymaga folderu Zwykłego. Jeśli istniejący folder „Skrzynka” jest Prywatny albo jest Sejfem, zmień jego nazwę i włącz Skrzynkę ponownie. Szyfrowanie prywatnego folderu pozostanie bez zmian.",
  changed: "Adres Skrzynki zmienił się na innym urządzeniu. Sprawdź nowy adres i spróbuj ponownie.",
  copyFailed: "Nie udało się skopiować adresu. Zaznacz go i skopiuj ręcznie.",
};
