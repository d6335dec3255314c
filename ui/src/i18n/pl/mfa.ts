import type { mfa as English } from "../en/mfa";
import type { Shape } from "../shape";

export const mfa: Shape<typeof English> = {
  invalidCode: "Nieprawidłowy kod.",
  expired: "Kod wygasł. Wyślij nowy.",
  signInAgain: "Za dużo prób. Zaloguj się ponownie.",
  tooManyAttempts: "Za dużo prób. Spróbuj za kilka minut.",
  emailFailed: "Nie udało się wysłać e-maila. Spróbuj ponownie.",
  enterEmailCode: "Wpisz 6 cyfr z maila.",
};
