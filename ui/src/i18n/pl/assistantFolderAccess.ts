import type { assistantFolderAccess as English } from "../en/assistantFolderAccess";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantFolderAccess: Shape<typeof English> = {};
