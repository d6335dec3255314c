import type { encryption as English } from "../en/encryption";
import type { Shape } from "../shape";

export const encryption: Shape<typeof English> = {
  missingKey: "Ten komputer nie ma jeszcze klucza",
  explanation:
    "Pliki wysłane od teraz będą szyfrowane na tym komputerze. Istniejących plików nie szyfrujemy. Nie da się tego wyłączyć.",
  instruction:
    "Zachowaj ten klucz w bezpiecznym miejscu. Wpisz go w Velun na nowym komputerze, aby odzyskać dostęp do zaszyfrowanych plików.",
  title: "Szyfrowanie plików",
  checking: "Sprawdzanie klucza szyfrowania…",
  intro:
    "Szyfrowanie działa tak, że nawet my nie widzimy treści plików. Klucz zostaje na tym komputerze. Jeśli stracisz ten komputer i klucz odzyskiwania, plików nie da się odzyskać.",
  createKey: "Utwórz klucz odzyskiwania",
  print: "Drukuj",
  clipboardNotice: "Schowek zostanie wyczyszczony za minutę.",
  saved: "Zapisałem klucz odzyskiwania w bezpiecznym miejscu",
  lastGroup: "Wpisz ostatnią grupę znaków klucza",
  enable: "Włącz szyfrowanie",
  restoreIntro: "Wpisz zapisany klucz odzyskiwania, aby otworzyć zaszyfrowane pliki na tym komputerze.",
  recoveryKey: "Klucz odzyskiwania",
  restore: "Odzyskaj dostęp",
};
