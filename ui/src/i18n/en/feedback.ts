// Names arrive already made safe for display by the caller.
import { englishPhrases } from "../phrases";

const { itemCountPhrase, fileCountPhrase } = englishPhrases;

export const feedback = {
  trashedOne: (name: string) => `Moved “${name}” to Recently Deleted.`,
  trashedMany: (count: number) => `Moved ${itemCountPhrase(count)} to Recently Deleted.`,
  restoredOne: (name: string) => `Restored “${name}”.`,
  restoredMany: (count: number) => `Restored ${itemCountPhrase(count)}.`,
  movedOne: (name: string, destination: string) => `Moved “${name}” to “${destination}”.`,
  movedMany: (count: number, destination: string) => `Moved ${itemCountPhrase(count)} to “${destination}”.`,
  createdIn: (name: string, parent: string) => `Created folder “${name}” in “${parent}”.`,
  downloading: (count: number) => `Downloading ${fileCountPhrase(count)} to Downloads.`,
  undo: "Undo",
  show: "Show",
  dismiss: "Dismiss notification",
  notifications: "Notifications",
};
