import type { assistantPolish as English } from "../en/assistantPolish";
import type { Shape } from "../shape";

export const assistantPolish: Shape<typeof English> = {
  foldersNoSpace: "Tworzenie folderów nie zwalnia miejsca na dysku.",
  uploadCollisions: (a) => `Powtarzające się nazwy: ${a}. Dodam numer do nowych kopii. Zachowam układ podfolderów.`,
  planReplaced: "Plan zastąpiony Twoją nową prośbą.",
};
