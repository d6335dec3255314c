import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  currentLanguage,
  currentLocale,
  LANGUAGE_STORAGE_KEY,
  languagePreference,
  navigatorLanguage,
  parseLanguagePreference,
  setLanguagePreference,
  subscribeLanguage,
  systemLanguage,
} from "./language";

function navigatorSays(language: string) {
  vi.spyOn(window.navigator, "language", "get").mockReturnValue(language);
}

function storageEvent(key: string | null, newValue: string | null) {
  window.dispatchEvent(new StorageEvent("storage", { key, newValue }));
}

beforeEach(() => {
  navigatorSays("pl-PL");
  setLanguagePreference("system");
  localStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
  setLanguagePreference("en");
  localStorage.clear();
});

describe("parsing and resolving", () => {
  it.each([
    ["en", "en"],
    ["pl", "pl"],
    ["EN", "system"],
    ["PL", "system"],
    ["english", "system"],
    ["system", "system"],
    [null, "system"],
    [undefined, "system"],
    [1, "system"],
  ])("the preference %j reads as %j", (value, preference) => {
    expect(parseLanguagePreference(value)).toBe(preference);
  });

  it.each([
    ["pl-PL", "pl"],
    ["pl", "pl"],
    ["PL", "pl"],
    ["en-GB", "en"],
    ["de-DE", "en"],
    ["", "en"],
  ])("the navigator language %j means %j", (navigatorLang, language) => {
    expect(systemLanguage(navigatorLang)).toBe(language);
  });

  it("takes English when there is no navigator", () => {
    vi.stubGlobal("navigator", undefined);
    try {
      expect(navigatorLanguage()).toBe("en");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("setLanguagePreference", () => {
  it("applies the choice at once, keeps <html lang> in step and stores it", () => {
    expect(currentLanguage()).toBe("pl");
    expect(document.documentElement.lang).toBe("pl");

    expect(setLanguagePreference("en")).toBe(true);

    expect([languagePreference(), currentLanguage(), currentLocale()]).toEqual(["en", "en", "en-US"]);
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("en");
  });

  it.each([
    [
      "refuses the write",
      () =>
        vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
          throw new DOMException("full", "QuotaExceededError");
        }),
    ],
    [
      "cannot be reached",
      () =>
        vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
          throw new DOMException("denied", "SecurityError");
        }),
    ],
  ])("still switches, once, when the storage %s, and reports false", (_, breakStorage) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    breakStorage();
    const seen: string[] = [];
    const unsubscribe = subscribeLanguage(() => seen.push(currentLanguage()));

    expect(setLanguagePreference("en")).toBe(false);
    unsubscribe();

    expect(currentLanguage()).toBe("en");
    expect(seen).toEqual(["en"]);
    expect(warn).toHaveBeenCalledWith("language_preference_write_failed");
  });

  it("calls each listener once per refresh, even when added twice, until removed", () => {
    const listener = vi.fn();
    subscribeLanguage(listener);
    const remove = subscribeLanguage(listener);

    setLanguagePreference("pl"); // same language as "system" meant: listeners still run
    expect(listener).toHaveBeenCalledTimes(1);

    remove();
    setLanguagePreference("en");
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("changes made elsewhere", () => {
  it.each<[string, string | null, string | null, string]>([
    ["another page chose English", LANGUAGE_STORAGE_KEY, "en", "en"],
    ["another page stored something unknown", LANGUAGE_STORAGE_KEY, "de", "pl"],
    ["another page cleared the storage", null, null, "pl"],
  ])("%s", (_, key, newValue, language) => {
    setLanguagePreference("en");
    storageEvent(key, newValue);
    expect(currentLanguage()).toBe(language);
    expect(document.documentElement.lang).toBe(language);
  });

  it("ignores storage events for other keys", () => {
    setLanguagePreference("en");
    storageEvent("velun.other", "pl");
    expect([languagePreference(), currentLanguage()]).toEqual(["en", "en"]);
  });

  it("follows the navigator's languagechange while the preference is system", () => {
    expect(currentLanguage()).toBe("pl");
    navigatorSays("en-GB");
    window.dispatchEvent(new Event("languagechange"));
    expect(currentLanguage()).toBe("en");

    setLanguagePreference("pl");
    navigatorSays("de-DE");
    window.dispatchEvent(new Event("languagechange"));
    expect(currentLanguage()).toBe("pl");
  });
});
