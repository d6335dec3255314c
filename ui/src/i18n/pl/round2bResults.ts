import type { round2bResults as English } from "../en/round2bResults";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const round2bResults: Shape<typeof English> = {};
