// Filled by the workspace and assistant texts.
export const round2bResults = {};
