import type { security as English } from "../en/security";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const security: Shape<typeof English> = {};
