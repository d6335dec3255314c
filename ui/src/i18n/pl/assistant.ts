import type { assistant as English } from "../en/assistant";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistant: Shape<typeof English> = {};
