import type { assistantRecovery as English } from "../en/assistantRecovery";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantRecovery: Shape<typeof English> = {};
