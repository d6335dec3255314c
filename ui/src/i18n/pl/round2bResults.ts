import type { round2bResults as English } from "../en/round2bResults";
import type { Shape } from "../shape";

export const round2bResults: Shape<typeof English> = {
  documentsOnly: "Przy tej prośbie mogę wysłać tylko pojedyncze dokumenty i skany.",
  destination: "Folder w Velun",
  destinationReview: "Po zmianie ponownie przygotuję plan do sprawdzenia.",
  applyDestination: "Użyj tego folderu",
  changeDestination: "Zmień folder",
};
