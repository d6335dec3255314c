import type { privacy as English } from "../en/privacy";
import type { Shape } from "../shape";
import { polishPhrases } from "../phrases";

export const privacy: Shape<typeof English> = {
  labels: polishPhrases.privacyLevelNames,
  createSummary: (a, b) =>
    `Folder w „${a}” · ${polishPhrases.privacyLevelNames[b]}. ${
      b === "standard"
        ? "Treść jest dostępna dla Velun i AI."
        : "Nowe pliki będą szyfrowane na tym komputerze, a AI zobaczy tylko nazwy. Nazwy folderów i plików pozostają widoczne dla Velun."
    }`,
  tightenSummary: (a) =>
    `Poziom ${polishPhrases.privacyLevelNames[a]}. Tej zmiany nie można cofnąć. Szyfrowanie dotyczy nowych plików; istniejące pliki nie zostaną ponownie zaszyfrowane. Tekst, skróty treści i pozostałe dane wyszukiwania z tego folderu i podfolderów zostaną usunięte z indeksów. AI zobaczy tylko nazwy.`,
};
