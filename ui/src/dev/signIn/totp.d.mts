// The six-digit code of the 30-second step that holds timeMs.
export function totpAt(secret: string, timeMs: number): string;
