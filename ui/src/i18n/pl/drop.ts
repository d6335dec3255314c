import type { drop as English } from "../en/drop";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const drop: Shape<typeof English> = {};
