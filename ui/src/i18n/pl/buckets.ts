import type { buckets as English } from "../en/buckets";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const buckets: Shape<typeof English> = {};
