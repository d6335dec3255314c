import type { storage as English } from "../en/storage";
import type { Shape } from "../shape";

export const storage: Shape<typeof English> = {
  unlimited: (used) => `${used} w chmurze · bez limitu`,
  label: "W chmurze",
  free: (free) => `Wolne: ${free}`,
  almostFull: (free) => `Zostało niewiele miejsca: ${free}.`,
};
