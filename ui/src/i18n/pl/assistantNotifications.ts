import type { assistantNotifications as English } from "../en/assistantNotifications";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const assistantNotifications: Shape<typeof English> = {};
