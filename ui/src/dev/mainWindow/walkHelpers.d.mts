export function walkHelpers(): string;
