import type { assistantRecovery as English } from "../en/assistantRecovery";
import type { Shape } from "../shape";

export const assistantRecovery: Shape<typeof English> = {
  truncated:
    "Odpowiedź była zbyt długa i została przerwana. Wykonane zmiany są zachowane. Dalsze zmiany pokażę do zatwierdzenia.",
  finish: "Dokończ sprzątanie",
  storage:
    "Zmiany na plikach pozostają wykonane, ale nie udało się zapisać rozmowy. Możesz kontynuować w tym oknie; po zamknięciu historia i możliwość wznowienia mogą być niepełne.",
  historyFull:
    "Historia rozmów na tym komputerze jest pełna. Wykonane zmiany pozostają zachowane, ale dalsza rozmowa może nie zostać zapisana.",
};
