import type { management as English } from "../en/management";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const management: Shape<typeof English> = {};
