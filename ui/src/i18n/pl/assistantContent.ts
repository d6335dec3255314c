import type { assistantContent as English } from "../en/assistantContent";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantContent: Shape<typeof English> = {};
