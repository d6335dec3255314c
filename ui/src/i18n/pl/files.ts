import type { files as English } from "../en/files";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const files: Shape<typeof English> = {};
