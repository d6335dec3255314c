import type { assistantCloudRemoval as English } from "../en/assistantCloudRemoval";
import type { Shape } from "../shape";

export const assistantCloudRemoval: Shape<typeof English> = {
  destination: "Ostatnio usunięte",
  group: "Pliki do Ostatnio usuniętych",
  approve: "Zatwierdź i przenieś do Ostatnio usuniętych",
  mixedApprove: "Zatwierdź i przenieś do Kosza oraz Ostatnio usuniętych",
};
