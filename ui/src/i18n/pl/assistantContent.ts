import type { assistantContent as English } from "../en/assistantContent";
import type { Shape } from "../shape";
import { formatNumber, pluralForm } from "../format";

export const assistantContent: Shape<typeof English> = {
  excerpt: "Tekst wysłany do AI",
  allow: "Pozwól Asystentowi czytać treść plików w tym folderze",
  explanation:
    "Asystent może czytać tekst dokumentów z tego folderu, aby odpowiadać na pytania. Tekst trafia do AI. Zgodę możesz w każdej chwili wycofać.",
  reading: "Czytam",
  read: "Przeczytano",
  unsupported: "Nieobsługiwany format",
  details: (a, b) => {
    const pages =
      b === undefined || b === null
        ? ""
        : `${formatNumber(b)} ${pluralForm("pl", b, { one: "strona", few: "strony", many: "stron", other: "strony" })}, `;
    const characters = pluralForm("pl", a, { one: "znak", few: "znaki", many: "znaków", other: "znaku" });
    return `${pages}${formatNumber(a, { useGrouping: true })} ${characters}`;
  },
  summary: (a) =>
    `Przeczytano treść ${pluralForm("pl", a, {
      one: "1 pliku",
      few: `${formatNumber(a)} plików`,
      many: `${formatNumber(a)} plików`,
      other: `${formatNumber(a)} pliku`,
    })}.`,
};
