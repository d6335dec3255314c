// The code of an error the sheets show: a code given as text, or the code
// an error object carries.
// Touches: pure logic.
export const errorCode = (error: unknown): string | undefined =>
  typeof error === "string" ? error : typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string" ? (error as { code: string }).code : undefined;
