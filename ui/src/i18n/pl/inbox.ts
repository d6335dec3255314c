import type { inbox as English } from "../en/inbox";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const inbox: Shape<typeof English> = {};
