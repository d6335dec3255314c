import { formatNumber } from "../format";
import { englishPhrases } from "../phrases";

export const assistantContent = {
  excerpt: "Text sent to AI",
  allow: "Let the Assistant read file contents in this folder",
  explanation:
    "The Assistant can read the text of documents here to answer your questions. The text is sent to AI. You can withdraw this permission at any time.",
  reading: "Reading",
  read: "Read",
  unsupported: "Format not supported",
  // b is absent for formats without pages; zero pages are still shown.
  details: (a: number, b?: number | null) => {
    const pages = b === undefined || b === null ? "" : `${formatNumber(b)} ${b === 1 ? "page" : "pages"}, `;
    return `${pages}${formatNumber(a, { useGrouping: true })} ${a === 1 ? "character" : "characters"}`;
  },
  summary: (a: number) => `Read content from ${englishPhrases.fileCountPhrase(a)}.`,
};
