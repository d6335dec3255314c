import type { aiConnections as English } from "../en/aiConnections";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const aiConnections: Shape<typeof English> = {};
