import type { encryption as English } from "../en/encryption";
import type { Shape } from "../shape";

export const encryption: Shape<typeof English> = {
  missingKey: "Ten Mac nie ma jeszcze klucza",
  explanation:
    "Pliki wysłane od teraz będą szyfrowane na tym Macu. Istniejących plików nie szyfrujemy. Nie da się tego wyłączyć.",
  instruction:
    "Zachowaj ten klucz w bezpiecznym miejscu. Wpisz go w Velun na nowym Macu, aby odzyskać dostęp do zaszyfrowanych plików.",
  title: "Szyfrowanie plików",
  checking: "Sprawdzanie klucza szyfrowania…",
  intro:
    "Szyfrowanie działa tak, że nawet my nie widzimy treści plików. Klucz zostaje na Twoim Macu. Jeśli stracisz Maca i klucz odzyskiwania, plików nie da się odzyskać.",
  createKey: "Utwórz klucz odzyskiwania",
  print: "Drukuj",
  clipboardNotice: "Schowek zostanie wyczyszczony za minutę.",
  saved: "Zapisałem klucz odzyskiwania w bezpiecznym miejscu",
  lastGroup: "Wpisz ostatnią grupę znaków klucza",
  enable: "Włącz szyfrowanie",
  restoreIntro: "Wpisz zapisany klucz odzyskiwania, aby otworzyć zaszyfrowane pliki na tym Macu.",
  recoveryKey: "Klucz odzyskiwania",
  restore: "Odzyskaj dostęp",
};
