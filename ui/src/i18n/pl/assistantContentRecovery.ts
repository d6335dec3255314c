import type { assistantContentRecovery as English } from "../en/assistantContentRecovery";
import type { Shape } from "../shape";

export const assistantContentRecovery: Shape<typeof English> = {
  repair: "Napraw",
};
