import type { selection as English } from "../en/selection";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const selection: Shape<typeof English> = {};
