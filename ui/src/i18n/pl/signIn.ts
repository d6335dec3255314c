import type { signIn as English } from "../en/signIn";
import type { Shape } from "../shape";

// Filled by the workspace and assistant texts.
export const signIn: Shape<typeof English> = {};
