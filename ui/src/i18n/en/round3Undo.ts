import { formatNumber } from "../format";

export const round3Undo = {
  alreadyUndone: "Already undone",
  finished: (a: number) => `Undid ${formatNumber(a)} changes. Velun copies remain.`,
  partial: (a: number) => `Undid ${formatNumber(a)} changes. The remaining changes were not undone.`,
  request: "Undo the whole task",
  destination: "Back to the previous locations",
  consent:
    "Undo includes every change shown. Velun copies remain. Created folders move to the Trash only if they are still empty.",
  restore: (a: string) => `Restore from Velun: ${a}`,
};
