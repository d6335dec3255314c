import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useCatalogue } from "./catalogue";
import { setLanguagePreference } from "./language";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setLanguagePreference("en");
  localStorage.clear();
});

describe("useCatalogue", () => {
  it("re-renders a mounted component in the new language at once", () => {
    setLanguagePreference("en");
    let renders = 0;
    function Toolbar() {
      const texts = useCatalogue();
      renders += 1;
      return <button type="button">{texts().desktop.menu.file.newFolder}</button>;
    }
    render(<Toolbar />);
    expect(screen.getByRole("button").textContent).toBe("New Folder");

    act(() => {
      setLanguagePreference("pl");
    });
    expect(screen.getByRole("button").textContent).toBe("Nowy folder");

    // "system" means English here: the texts stay, but the component still
    // follows the change of preference.
    vi.spyOn(window.navigator, "language", "get").mockReturnValue("en-US");
    act(() => {
      setLanguagePreference("en");
    });
    const before = renders;
    act(() => {
      setLanguagePreference("system");
    });
    expect(renders).toBeGreaterThan(before);
    expect(screen.getByRole("button").textContent).toBe("New Folder");
  });
});
