import type { names as English } from "../en/names";
import type { Shape } from "../shape";

export const names: Shape<typeof English> = {
  empty: "Wpisz nazwę.",
  tooLong: "Nazwa może mieć najwyżej 255 znaków.",
  reserved: "Tej nazwy nie można użyć. Wybierz inną.",
  invalidCharacters: "Nazwa nie może zawierać ukośników ani znaków sterujących.",
  taken: "Element o tej nazwie już tu jest. Wybierz inną nazwę.",
};
