// The language store: which of the two languages is active, following a
// preference stored in local storage ("system", "pl" or "en").
// Touches: DOM (html lang, window listeners), local storage.
import { createStore } from "../kit/store";

export type Language = "pl" | "en";
export type LanguagePreference = "system" | Language;

export const LANGUAGE_STORAGE_KEY = "velun.language";

export const localeByLanguage: Record<Language, string> = { pl: "pl-PL", en: "en-US" };

interface LanguageState {
  readonly preference: LanguagePreference;
  readonly language: Language;
}

const store = createStore<LanguageState>({ preference: "system", language: "en" });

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

// Resolves the language of a preference and tells every listener, also when
// nothing changed.
function apply(preference: LanguagePreference): void {
  const language = resolveLanguage(preference, navigatorLanguage());
  if (hasDocument()) document.documentElement.lang = language;
  store.set({ preference, language });
}

export function refreshLanguage(): void {
  apply(store.getSnapshot().preference);
}

export function currentLanguage(): Language {
  return store.getSnapshot().language;
}

export function currentLocale(): string {
  return localeByLanguage[currentLanguage()];
}

export function languagePreference(): LanguagePreference {
  return store.getSnapshot().preference;
}

export const subscribeLanguage = store.subscribe;

export function setLanguagePreference(preference: LanguagePreference): boolean {
  apply(preference);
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
  let preference: LanguagePreference = "system";
  try {
    const storage = localStorageOrNull();
    if (storage) preference = readLanguagePreference(storage);
  } catch {
    console.warn("language_preference_read_failed");
  }
  apply(preference);
  if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
    window.addEventListener("languagechange", refreshLanguage);
    window.addEventListener("storage", (event: StorageEvent) => {
      if (event.key !== LANGUAGE_STORAGE_KEY && event.key !== null) return;
      apply(parseLanguagePreference(event.newValue));
    });
  }
}

startLanguage();
