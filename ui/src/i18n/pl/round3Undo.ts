import type { round3Undo as English } from "../en/round3Undo";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const round3Undo: Shape<typeof English> = {};
