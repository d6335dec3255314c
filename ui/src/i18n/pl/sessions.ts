import type { sessions as English } from "../en/sessions";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const sessions: Shape<typeof English> = {};
