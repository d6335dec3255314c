import type { assistantPolish as English } from "../en/assistantPolish";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantPolish: Shape<typeof English> = {};
