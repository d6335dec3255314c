import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/errors";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { cssPoint, dropSpotAt, readWebViewDrop, type DropSpot } from "./drops";
import { BUCKETS, SHARES, TRASH, type Place } from "./navigation";
import { useDrops, type DropOptions, type DropState } from "./useDrops";

withFakeShell();

// A window in miniature: the file area with a folder row and a file row,
// the sidebar with a folder, and the assistant dock.
function page(): Record<string, Element> {
  document.body.innerHTML = `
    <aside><button data-folder-id="side">Side</button><p id="sidebar-text">Folders</p></aside>
    <div class="files"><h1 id="heading">Docs</h1><table><tbody>
      <tr data-row-id="f1" data-folder-id="f1"><td id="folder-cell">Inner</td></tr>
      <tr data-row-id="x1" data-file-id="x1"><td id="file-cell">a.txt</td></tr>
    </tbody></table></div>
    <div data-assistant-drop=""><span id="dock-text">Ask</span></div>`;
  const byId = (id: string) => document.getElementById(id)!;
  return {
    heading: byId("heading"),
    folder: byId("folder-cell"),
    file: byId("file-cell"),
    sidebarFolder: document.querySelector("[data-folder-id='side']")!,
    sidebar: byId("sidebar-text"),
    dock: byId("dock-text"),
  };
}

describe("what lies under the pointer", () => {
  const at = (name: string, place: Place, ready = true): DropSpot => dropSpotAt(page()[name]!, { place, ready });

  it.each<[string, string, Place, boolean, DropSpot]>([
    ["a file row", "file", "folder-id", true, { kind: "file", id: "x1" }],
    ["a folder row", "folder", "folder-id", true, { kind: "folder", id: "f1" }],
    ["the list outside rows", "heading", null, true, { kind: "window" }],
    ["a sidebar folder", "sidebarFolder", null, true, { kind: "folder", id: "side" }],
    ["outside the file area", "sidebar", null, true, { kind: "none" }],
    ["the dock, even in the trash", "dock", TRASH, true, { kind: "assistant" }],
    ["the trash", "folder", TRASH, true, { kind: "blocked", where: "trash" }],
    ["shares", "heading", SHARES, true, { kind: "blocked", where: "management" }],
    ["buckets", "heading", BUCKETS, true, { kind: "blocked", where: "management" }],
    ["a listing still loading", "folder", "folder-id", false, { kind: "notReady" }],
  ])("%s", (_case, name, place, ready, spot) => {
    expect(at(name, place, ready)).toEqual(spot);
  });

  it("finds nothing without an element", () => {
    expect(dropSpotAt(null, { place: null, ready: true })).toEqual({ kind: "none" });
  });

  it("turns physical pixels into CSS pixels", () => {
    expect(cssPoint({ x: 400, y: 300 }, 2)).toEqual({ x: 200, y: 150 });
    expect(cssPoint({ x: 400, y: 300 }, 0)).toEqual({ x: 400, y: 300 });
  });

  it.each([null, "drop", { type: "hover", position: { x: 1, y: 1 } }, { type: "drop", position: { x: "a", y: 1 } }])(
    "reads %j as no event",
    (payload) => expect(readWebViewDrop(payload)).toBeNull(),
  );
});

describe("drops into the window", () => {
  let elements: Record<string, Element>;
  let state: DropState;
  const calls = {
    onDrop: vi.fn(),
    onAssistantDrop: vi.fn(),
    onError: vi.fn(),
  };

  function Harness(props: Omit<DropOptions, keyof typeof calls>) {
    state = useDrops({ ...props, ...calls });
    return null;
  }

  const send = (type: string, x: number, y: number, paths: string[] = ["/home/u/a.txt"]) =>
    act(() => shell().emit("webview://drag-drop", { type, position: { x, y }, paths }));

  // The element at each CSS point, set by the test.
  let under: Element | null;
  const hitTest = vi.fn(() => under);

  async function mount(place: Place, ready = true) {
    const view = render(<Harness place={place} ready={ready} hitTest={hitTest} />);
    await vi.waitFor(() => expect(shell().listenerCount("webview://drag-drop")).toBe(1));
    return view;
  }

  beforeEach(() => {
    elements = page();
    under = null;
    hitTest.mockClear();
    for (const call of Object.values(calls)) call.mockReset();
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("divides the position by the device pixel ratio and uploads onto the row there", async () => {
    vi.stubGlobal("devicePixelRatio", 2);
    await mount("folder-id");
    under = elements.folder!;
    send("enter", 400, 300);
    expect(hitTest).toHaveBeenLastCalledWith({ x: 200, y: 150 });
    expect(state.targetId).toBe("f1");
    under = elements.file!;
    send("over", 402, 300);
    expect(state.targetId).toBe("x1");
    send("drop", 400, 300, ["/home/u/a.txt", "/home/u/b.txt"]);
    expect(calls.onDrop).toHaveBeenCalledWith({ kind: "file", id: "x1" }, ["/home/u/a.txt", "/home/u/b.txt"]);
    expect(state.targetId).toBeUndefined();
  });

  it("targets the window outside rows and forgets everything when the drag leaves", async () => {
    await mount(null);
    under = elements.heading!;
    send("over", 10, 10);
    expect(state.targetId).toBeNull();
    send("leave", 0, 0, []);
    expect(state.targetId).toBeUndefined();
    expect(calls.onDrop).not.toHaveBeenCalled();
  });

  it("hands a drop on the dock to the assistant while the trash is shown", async () => {
    await mount(TRASH);
    under = elements.dock!;
    send("over", 10, 10);
    expect(state).toEqual({ targetId: undefined, blocked: null, assistantActive: true });
    send("drop", 10, 10);
    expect(calls.onAssistantDrop).toHaveBeenCalledWith(["/home/u/a.txt"]);
    expect(calls.onDrop).not.toHaveBeenCalled();
    expect(state.assistantActive).toBe(false);
  });

  it("uploads nothing into the trash and ends its notice at the drop", async () => {
    await mount(TRASH);
    under = elements.folder!;
    send("over", 10, 10);
    expect(state.blocked).toBe("trash");
    send("drop", 10, 10);
    expect(state.blocked).toBeNull();
    expect(calls.onDrop).not.toHaveBeenCalled();
  });

  it("keeps the notice of a management view until the drag leaves", async () => {
    await mount(SHARES);
    under = elements.heading!;
    send("drop", 10, 10);
    expect(state.blocked).toBe("management");
    expect(calls.onDrop).not.toHaveBeenCalled();
    send("leave", 0, 0, []);
    expect(state.blocked).toBeNull();
  });

  it("asks to wait when the listing is not ready", async () => {
    await mount("folder-id", false);
    under = elements.folder!;
    send("over", 10, 10);
    expect(state.targetId).toBeUndefined();
    send("drop", 10, 10);
    expect(calls.onError).toHaveBeenCalledWith(new ApiError(0, "wait_for_folder"));
    expect(calls.onDrop).not.toHaveBeenCalled();
  });

  it("stops listening when the window goes", async () => {
    const view = await mount(null);
    view.unmount();
    await vi.waitFor(() => expect(shell().listenerCount("webview://drag-drop")).toBe(0));
  });
});
