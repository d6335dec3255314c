import type { help as English } from "../en/help";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const help: Shape<typeof English> = {};
