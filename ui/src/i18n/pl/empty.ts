import type { empty as English } from "../en/empty";
import type { Shape } from "../shape";

export const empty: Shape<typeof English> = {
  firstTitle: "Zrób miejsce na dysku",
  firstText:
    "Odłóż pliki, których teraz nie potrzebujesz. Poczekają tu uporządkowane, a gdy będą potrzebne, przywrócisz je w mgnieniu oka.",
  copyNote: "Wysłany plik to osobna kopia w Velun. Oryginał możesz potem usunąć z tego komputera.",
  dropHint: "Możesz też przeciągnąć pliki z menedżera plików do tego okna.",
  folderTitle: "Ten folder jest pusty",
  folderText: "Przeciągnij tu pliki z menedżera plików albo wybierz je z dysku.",
  trashTitle: "Ostatnio usunięte są puste",
  trashText: "Usunięte pliki czekają tu 30 dni. W tym czasie przywrócisz je jednym kliknięciem.",
  filterTitle: (a) => `Nic tu nie pasuje do „${a}”`,
  filterText: "Szukam w tym folderze, po nazwach i opisach plików.",
};
