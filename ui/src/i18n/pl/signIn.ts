import type { signIn as English } from "../en/signIn";
import type { Shape } from "../shape";

export const signIn: Shape<typeof English> = {
  mfaTitle: "Weryfikacja dwuetapowa",
  mfaIntro: "Aby się zalogować, wpisz kod z aplikacji uwierzytelniającej albo kod zapasowy.",
  intro: "Odłóż pliki do Velun, zwolnij miejsce na dysku i przywróć je w mgnieniu oka, gdy będą potrzebne.",
  sentTo: "Wysłaliśmy kod na adres",
  mfaCode: "Kod z aplikacji lub kod zapasowy",
  emailCode: "Kod z e-maila",
  newCodeSent: "Wysłaliśmy nowy kod.",
  signingIn: "Logowanie…",
  retrySession: "Ponów zapis sesji",
  signIn: "Zaloguj się",
  sending: "Wysyłanie…",
  sendNewCode: "Wyślij nowy kod",
  changeEmail: "Zmień e-mail",
  inviteCode: "Kod zaproszenia",
  inviteHint: "XXXX-XXXX-XXXX",
  footer: "Bez hasła. Wystarczy jednorazowy kod z e-maila.",
};
