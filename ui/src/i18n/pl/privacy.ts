import type { privacy as English } from "../en/privacy";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const privacy: Shape<typeof English> = {};
