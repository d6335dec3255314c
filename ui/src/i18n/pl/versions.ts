import type { versions as English } from "../en/versions";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const versions: Shape<typeof English> = {};
