// How the assistant's screens name places: home-relative, with the standard
// folders of a home shown by their name in the interface language.
// Touches: pure logic (reads the active catalogue).
import { catalogue } from "../../i18n";
import { homeRelative } from "../../kit/paths";

const standardFolder = /^~\/(Downloads|Documents|Desktop|Pictures|Movies|Music)(?=\/|$)/;

export function macFolderLabel(path: string): string {
  const relative = homeRelative(path);
  const match = standardFolder.exec(relative);
  if (match === null) return relative;
  const name = match[1] as keyof ReturnType<typeof catalogue>["assistant"]["macFolders"];
  return catalogue().assistant.macFolders[name] + relative.slice(match[0].length);
}
