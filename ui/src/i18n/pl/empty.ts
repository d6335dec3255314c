import type { empty as English } from "../en/empty";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const empty: Shape<typeof English> = {};
