export const assistantContentRecovery = {
  repair: "Repair",
};
