// The active language's text tree. Texts are read at the moment they are
// needed, so a change of language shows on the next render or the next text
// built, without a reload.
// Touches: pure logic (reads the language store); `useCatalogue` is a React hook.
import { useSyncExternalStore } from "react";
import { englishCatalogue } from "./en";
import { currentLanguage, languagePreference, subscribeLanguage } from "./language";
import { polishCatalogue } from "./pl";
import type { Shape } from "./shape";

export type Catalogue = typeof englishCatalogue;

// The Polish tree must have the English tree's shape: a missing key, an extra
// key, another kind of value or a function taking other parameters fails here.
const checkedPolish: Shape<Catalogue> = polishCatalogue;
const polish: Catalogue = checkedPolish;

export function catalogue(): Catalogue {
  return currentLanguage() === "pl" ? polish : englishCatalogue;
}

// Re-renders the calling component when the preference or the language
// changes, and gives it the `catalogue` function to read texts while rendering.
export function useCatalogue(): () => Catalogue {
  useSyncExternalStore(subscribeLanguage, languagePreference, languagePreference);
  useSyncExternalStore(subscribeLanguage, currentLanguage);
  return catalogue;
}

export { englishCatalogue, polishCatalogue };
