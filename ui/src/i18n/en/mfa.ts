// Answers to a typed one-time code: wrong form, expired, too many tries.
export const mfa = {
  invalidCode: "Incorrect code.",
  expired: "This code has expired. Send a new one.",
  signInAgain: "Too many attempts. Sign in again.",
  tooManyAttempts: "Too many attempts. Try again in a few minutes.",
  emailFailed: "Could not send the email. Try again.",
  enterEmailCode: "Enter the 6 digits from your email.",
};
