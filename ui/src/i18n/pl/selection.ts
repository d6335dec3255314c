import type { selection as English } from "../en/selection";
import type { Shape } from "../shape";
import { formatNumber } from "../format";

export const selection: Shape<typeof English> = {
  toolbar: "Działania dla zaznaczonych elementów",
  count: (a) => `Zaznaczono: ${formatNumber(a)}`,
  clear: "Odznacz",
  open: "Otwórz",
  trash: "Przenieś do Ostatnio usuniętych",
  versionHistory: "Historia wersji",
};
