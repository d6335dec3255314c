import { englishPhrases, type PrivacyLevel } from "../phrases";

export const privacy = {
  labels: englishPhrases.privacyLevelNames,
  createSummary: (a: string, b: PrivacyLevel) =>
    `Folder in “${a}” · ${englishPhrases.privacyLevelNames[b]}. ${
      b === "standard"
        ? "Content is available to Velun and AI."
        : "New files will be encrypted on this computer and AI will see only names. Folder and file names remain visible to Velun."
    }`,
  tightenSummary: (a: PrivacyLevel) =>
    `${englishPhrases.privacyLevelNames[a]} privacy. This change cannot be undone. Encryption applies to new files; existing files will not be re-encrypted. Text, content hashes and other search data for this folder and its subfolders will be removed from indexes. AI will see only names.`,
};
