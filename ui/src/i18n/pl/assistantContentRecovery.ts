import type { assistantContentRecovery as English } from "../en/assistantContentRecovery";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantContentRecovery: Shape<typeof English> = {};
