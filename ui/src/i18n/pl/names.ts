import type { names as English } from "../en/names";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const names: Shape<typeof English> = {};
