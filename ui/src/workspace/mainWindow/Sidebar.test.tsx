import { act, fireEvent, render, screen } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import type { Place } from "./navigation";
import { folderMenuPosition, SCROLLING_MARK_MS, SidebarNavigation, type SidebarFolder } from "./SidebarNavigation";
import { SidebarResizer, widthForKey } from "./SidebarResizer";
import { useSidebarWidth } from "./useSidebarWidth";

const desktop = vi.hoisted(() => ({
  read: null as ((width: number) => void) | null,
  stored: [] as number[],
}));

vi.mock("../../desktop", async (original) => ({
  ...(await original<typeof import("../../desktop")>()),
  readSidebarWidth: () => new Promise<number>((resolve) => (desktop.read = resolve)),
  storeSidebarWidth: async (width: number) => {
    desktop.stored.push(width);
  },
}));

vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  setLanguagePreference("en");
  desktop.read = null;
  desktop.stored = [];
});

const folder = (id: string, name: string, level: SidebarFolder["effectivePrivacyLevel"] = "standard"): SidebarFolder => ({
  id,
  name,
  encrypted: level !== "standard",
  privacyLevel: level,
  effectivePrivacyLevel: level,
});

const folders = [folder("f1", "Photos"), folder("f2", "Taxes", "private")];

function renderNavigation(props: { place?: Place; active?: boolean; onCollect?: boolean; disabled?: boolean; onHelp?: boolean } = {}) {
  const onNavigate = vi.fn();
  const onCollect = vi.fn();
  const onHelp = vi.fn();
  render(
    <SidebarNavigation
      folders={folders}
      place={props.place ?? null}
      onNavigate={onNavigate}
      active={props.active}
      onHelp={props.onHelp === false ? undefined : onHelp}
      onCollect={props.onCollect === false ? undefined : onCollect}
      disabled={props.disabled}
    />,
  );
  return { onNavigate, onCollect, onHelp };
}

const current = () => [...document.querySelectorAll(".nav-item.active")].map((item) => item.textContent);

describe("SidebarNavigation", () => {
  it("lists the places in order and marks the current one", () => {
    const { onNavigate } = renderNavigation({ place: "f2" });
    const items = [...document.querySelectorAll<HTMLButtonElement>(".nav-item")];
    expect(items.map((item) => item.textContent)).toEqual(["All files", "Photos", "Taxes", "Shared", "Buckets", "Recently Deleted", "Help"]);
    expect(current()).toEqual(["Taxes"]);
    expect(items[2]!.getAttribute("aria-current")).toBe("page");
    expect(items[2]!.querySelector(".privacy-badge")).not.toBeNull();
    expect(items[1]!.querySelector(".privacy-badge")).toBeNull();
    expect(document.querySelector(".sidebar-navigation-footer .sidebar-shares")).not.toBeNull();
    expect(document.querySelector(".sidebar-navigation-footer .trash")).not.toBeNull();
    for (const [index, place] of [[0, null], [3, "shares"], [4, "buckets"], [5, "trash"]] as const) {
      fireEvent.click(items[index]!);
      expect(onNavigate).toHaveBeenLastCalledWith(place);
    }
  });

  it("marks nothing current when inactive, and shows help only with a handler", () => {
    renderNavigation({ place: null, active: false, onHelp: false });
    expect(current()).toEqual([]);
    expect(document.querySelector(".sidebar-help")).toBeNull();
  });

  it("marks the folder list as scrolling until 700 ms after the last scroll", () => {
    vi.useFakeTimers();
    try {
      renderNavigation();
      const list = document.querySelector(".sidebar-folders")!;
      fireEvent.scroll(list);
      act(() => vi.advanceTimersByTime(SCROLLING_MARK_MS - 1));
      fireEvent.scroll(list);
      act(() => vi.advanceTimersByTime(SCROLLING_MARK_MS - 1));
      expect(list.hasAttribute("data-scrolling")).toBe(true);
      act(() => vi.advanceTimersByTime(1));
      expect(list.hasAttribute("data-scrolling")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { at: { x: 100, y: 100 }, shown: { x: 100, y: 100 } },
    { at: { x: 1190, y: 790 }, shown: { x: 920, y: 720 } },
    { at: { x: 50, y: 790 }, shown: { x: 50, y: 720 } },
    { at: { x: 100, y: 100 }, viewport: { width: 200, height: 60 }, shown: { x: 0, y: 0 } },
  ])("places a menu opened at $at inside the window", ({ at, viewport, shown }) => {
    expect(folderMenuPosition(at, viewport ?? { width: 1200, height: 800 })).toEqual(shown);
  });

  it("opens the folder menu in the body near the corner, and choosing closes it and collects", () => {
    const { onCollect } = renderNavigation();
    const photos = screen.getByRole("button", { name: "Photos" });
    fireEvent.contextMenu(photos, { clientX: window.innerWidth - 5, clientY: window.innerHeight - 5 });
    const menu = screen.getByRole("menu", { name: "Actions: Photos" });
    expect(menu.parentElement).toBe(document.body);
    expect(menu.className).toBe("popup context-menu");
    expect(menu.style.left).toBe(`${window.innerWidth - 280}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 80}px`);
    const item = screen.getByRole("menuitem");
    expect(document.activeElement).toBe(item);
    fireEvent.click(item);
    expect(onCollect).toHaveBeenCalledWith(folders[0]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(photos);
  });

  it("opens by keyboard, closes on Escape with the focus back, and on any click", () => {
    renderNavigation({ disabled: true });
    const photos = screen.getByRole("button", { name: "Photos" });
    photos.focus();
    fireEvent.keyDown(photos, { key: "F10", shiftKey: true });
    const menu = screen.getByRole("menu");
    // The only entry is disabled, so the menu itself takes the focus.
    expect(screen.getByRole("menuitem")).toHaveProperty("disabled", true);
    expect(document.activeElement).toBe(menu);
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(photos);
    fireEvent.keyDown(photos, { key: "ContextMenu" });
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("has no folder menu without a collect handler", () => {
    renderNavigation({ onCollect: false });
    const event = fireEvent.contextMenu(screen.getByRole("button", { name: "Photos" }));
    expect(event).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("SidebarResizer", () => {
  it.each([
    ["ArrowLeft", false, 240, 230],
    ["ArrowRight", false, 240, 250],
    ["ArrowLeft", true, 240, 220],
    ["ArrowRight", true, 350, 370],
    ["Home", false, 300, 200],
    ["End", false, 300, 360],
    ["Enter", false, 300, 232],
    ["a", false, 300, undefined],
  ])("%s (Shift %s) at %i asks for %s", (key, shift, width, asked) => {
    expect(widthForKey(key, shift, width)).toBe(asked);
  });

  function Window() {
    const { width, resize } = useSidebarWidth();
    return (
      <div data-width={width}>
        <SidebarResizer width={width} onResize={resize} />
      </div>
    );
  }
  const shownWidth = () => Number(document.querySelector("[data-width]")!.getAttribute("data-width"));

  it("describes itself, and the window clamps and stores every width the user sets", () => {
    render(<Window />);
    const splitter = screen.getByRole("separator", { name: "Sidebar width" });
    expect(splitter.getAttribute("aria-controls")).toBe("cloud-sidebar");
    expect([splitter.getAttribute("aria-valuemin"), splitter.getAttribute("aria-valuemax"), splitter.getAttribute("aria-valuenow")]).toEqual(["200", "360", "232"]);
    fireEvent.keyDown(splitter, { key: "End" });
    fireEvent.keyDown(splitter, { key: "ArrowLeft" });
    expect(shownWidth()).toBe(350);
    const consumed = fireEvent.keyDown(splitter, { key: "ArrowRight", shiftKey: true });
    expect(consumed).toBe(false);
    expect(shownWidth()).toBe(360);
    fireEvent.doubleClick(splitter);
    expect(shownWidth()).toBe(232);
    expect(desktop.stored).toEqual([360, 350, 360, 232]);
  });

  it("follows a captured pointer and ignores a stored width read after the user resized", async () => {
    render(<Window />);
    const splitter = screen.getByRole("separator");
    const captured = new Set<number>();
    Object.assign(splitter, {
      setPointerCapture: (id: number) => captured.add(id),
      hasPointerCapture: (id: number) => captured.has(id),
      releasePointerCapture: (id: number) => captured.delete(id),
    });
    fireEvent.pointerDown(splitter, { button: 0, pointerId: 7, clientX: 600 });
    expect(captured.has(7)).toBe(true);
    expect(document.activeElement).toBe(splitter);
    fireEvent.pointerMove(splitter, { pointerId: 8, clientX: 650 });
    expect(shownWidth()).toBe(232);
    fireEvent.pointerMove(splitter, { pointerId: 7, clientX: 640.4 });
    expect(shownWidth()).toBe(272);
    fireEvent.pointerMove(splitter, { pointerId: 7, clientX: 100 });
    expect(shownWidth()).toBe(200);
    fireEvent.pointerUp(splitter, { pointerId: 7, clientX: 100 });
    expect(captured.has(7)).toBe(false);
    fireEvent.pointerMove(splitter, { pointerId: 7, clientX: 900 });
    expect(shownWidth()).toBe(200);
    await act(async () => desktop.read?.(300));
    expect(shownWidth()).toBe(200);
  });

  it("takes the stored width when it arrives before any resize", async () => {
    render(<Window />);
    await act(async () => desktop.read?.(300));
    expect(shownWidth()).toBe(300);
  });
});
