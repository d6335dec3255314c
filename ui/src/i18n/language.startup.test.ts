// The language store decides its language once, when its module is evaluated;
// each case here evaluates a fresh copy of the module.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const added: [string, EventListenerOrEventListenerObject][] = [];

beforeEach(() => {
  const original = window.addEventListener.bind(window);
  vi.spyOn(window, "addEventListener").mockImplementation((type, listener, options) => {
    if (listener) added.push([type, listener]);
    original(type, listener, options);
  });
  localStorage.clear();
  vi.resetModules();
});

afterEach(() => {
  for (const [type, listener] of added.splice(0)) window.removeEventListener(type, listener);
  vi.restoreAllMocks();
  localStorage.clear();
});

async function start(navigatorLang: string) {
  vi.spyOn(window.navigator, "language", "get").mockReturnValue(navigatorLang);
  return import("./language");
}

describe("start-up", () => {
  it.each([
    ["pl", "en-US", "pl", "pl"],
    ["en", "pl-PL", "en", "en"],
    ["PL", "en-US", "system", "en"],
    ["de", "pl-PL", "system", "pl"],
    [null, "pl", "system", "pl"],
  ])("stored %j with navigator %j: preference %j, language %j", async (stored, navigatorLang, preference, language) => {
    if (stored !== null) localStorage.setItem("velun.language", stored);
    const store = await start(navigatorLang);
    expect([store.languagePreference(), store.currentLanguage()]).toEqual([preference, language]);
    expect(document.documentElement.lang).toBe(language);
    // An unrecognised stored value stays as it was until the next write.
    expect(localStorage.getItem("velun.language")).toBe(stored);
  });

  it("falls back to the system language when the storage cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("velun.language", "en");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const store = await start("pl-PL");
    expect([store.languagePreference(), store.currentLanguage()]).toEqual(["system", "pl"]);
    expect(warn).toHaveBeenCalledWith("language_preference_read_failed");
  });

  it("listens for the navigator's and other pages' changes", async () => {
    await start("en-US");
    expect(added.map(([type]) => type).sort()).toEqual(["languagechange", "storage"]);
  });
});
