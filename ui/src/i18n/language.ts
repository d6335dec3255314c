// The language store: which of the two languages is active, following a
// preference stored in local storage ("system", "pl" or "en").
// Touches: DOM (html lang, window listeners), local storage.

export type Language = "pl" | "en";
export type LanguagePreference = "system" | Language;

export const LANGUAGE_STORAGE_KEY = "velun.language";

export const localeByLanguage: Record<Language, string> = { pl: "pl-PL", en: "en-US" };

type Listener = () => void;

const state: { preference: LanguagePreference; language: Language; listeners: Set<Listener> } = {
  preference: "system",
  language: "en",
  listeners: new Set(),
};

export function parseLanguagePreference(value: unknown): LanguagePreference {
  return value === "pl" || value === "en" ? value : "system";
}

export function systemLanguage(navigatorLang: string): Language {
  return navigatorLang.toLowerCase().startsWith("pl") ? "pl" : "en";
}

export function resolveLanguage(preference: LanguagePreference, navigatorLang: string): Language {
  return preference === "system" ? systemLanguage(navigatorLang) : preference;
}

export function navigatorLanguage(): string {
  return typeof navigator !== "undefined" && typeof navigator.language === "string" ? navigator.language : "en";
}

export function readLanguagePreference(storage: Pick<Storage, "getItem">): LanguagePreference {
  return parseLanguagePreference(storage.getItem(LANGUAGE_STORAGE_KEY));
}

export function writeLanguagePreference(storage: Pick<Storage, "setItem">, preference: LanguagePreference): void {
  storage.setItem(LANGUAGE_STORAGE_KEY, preference);
}

function hasDocument(): boolean {
  return typeof document !== "undefined";
}

function localStorageOrNull(): Storage | null {
  if (!hasDocument() || typeof localStorage === "undefined") return null;
  return localStorage;
}

export function refreshLanguage(): void {
  state.language = resolveLanguage(state.preference, navigatorLanguage());
  if (hasDocument()) document.documentElement.lang = state.language;
  for (const listener of [...state.listeners]) listener();
}

export function currentLanguage(): Language {
  return state.language;
}

export function currentLocale(): string {
  return localeByLanguage[state.language];
}

export function languagePreference(): LanguagePreference {
  return state.preference;
}

export function subscribeLanguage(listener: Listener): () => void {
  state.listeners.add(listener);
  return () => {
    state.listeners.delete(listener);
  };
}

export function setLanguagePreference(preference: LanguagePreference): boolean {
  state.preference = preference;
  refreshLanguage();
  try {
    // Reaching the storage can itself throw where the page may not use it.
    const storage = localStorageOrNull();
    if (storage) writeLanguagePreference(storage, preference);
    return true;
  } catch {
    console.warn("language_preference_write_failed");
    return false;
  }
}

// Start-up, once, when the script is evaluated.
function startLanguage(): void {
  try {
    const storage = localStorageOrNull();
    if (storage) state.preference = readLanguagePreference(storage);
  } catch {
    console.warn("language_preference_read_failed");
    state.preference = "system";
  }
  state.language = resolveLanguage(state.preference, navigatorLanguage());
  if (hasDocument()) document.documentElement.lang = state.language;
  if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
    window.addEventListener("languagechange", refreshLanguage);
    window.addEventListener("storage", (event: StorageEvent) => {
      if (event.key !== LANGUAGE_STORAGE_KEY && event.key !== null) return;
      state.preference = parseLanguagePreference(event.newValue);
      refreshLanguage();
    });
  }
}

startLanguage();
