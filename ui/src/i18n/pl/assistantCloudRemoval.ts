import type { assistantCloudRemoval as English } from "../en/assistantCloudRemoval";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantCloudRemoval: Shape<typeof English> = {};
