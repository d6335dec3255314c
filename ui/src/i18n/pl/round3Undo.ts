import type { round3Undo as English } from "../en/round3Undo";
import type { Shape } from "../shape";
import { formatNumber } from "../format";

export const round3Undo: Shape<typeof English> = {
  alreadyUndone: "Już cofnięto",
  finished: (a) => `Cofnięto ${formatNumber(a)} zmian. Kopie w Velun zostały.`,
  partial: (a) => `Cofnięto ${formatNumber(a)} zmian. Pozostałe nie zostały cofnięte.`,
  request: "Cofnij całe zadanie",
  destination: "Z powrotem na poprzednie miejsca",
  consent:
    "Cofnięcie obejmuje wszystkie pokazane zmiany. Kopie w Velun zostają. Utworzone foldery trafią do Kosza tylko wtedy, gdy nadal są puste.",
  restore: (a) => `Przywróć z Velun: ${a}`,
};
