import type { sharing as English } from "../en/sharing";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const sharing: Shape<typeof English> = {};
