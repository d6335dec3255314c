import type { assistantFolderAccess as English } from "../en/assistantFolderAccess";
import type { Shape } from "../shape";

export const assistantFolderAccess: Shape<typeof English> = {
  folder: "Folder na tym komputerze",
  pick: "Wybierz inny folder…",
};
