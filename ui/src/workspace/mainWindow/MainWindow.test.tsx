import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../api/testing/deferred";
import { serve, type Answer, type ServedRequest } from "../../api/testing/frames";
import { fileReply } from "../../api/testing/replies";
import { testUser } from "../../bootstrap/testing/fakeAccountClient";
import type { DesktopIntegration } from "../../desktop/integration";
import { inertDesktop } from "../../desktop/inertDesktop";
import { catalogue, errorText } from "../../i18n";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import type { DialogAnswer, FileDialogProps } from "./actions/types";
import type { ShareCreated } from "../sharing/createShareLink";
import type { WindowClock } from "./clock";
import { MainWindow, type MainWindowProps } from "./MainWindow";

const shareListeners = vi.hoisted(() => new Set<(created: unknown) => void>());
vi.mock("../sharing/createShareLink", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  onShareCreated: (_userId: string, listener: (created: unknown) => void) => {
    shareListeners.add(listener);
    return () => shareListeners.delete(listener);
  },
}));

withFakeShell();

// Timers that run only when the test moves time on.
class ManualClock implements WindowClock {
  private time = 0;
  private next = 1;
  private readonly timers = new Map<number, { at: number; callback: () => void }>();
  set = (callback: () => void, ms: number) => {
    const id = this.next++;
    this.timers.set(id, { at: this.time + ms, callback });
    return id;
  };
  clear = (handle: unknown) => void this.timers.delete(handle as number);
  now = () => this.time;
  advance(ms: number) {
    this.time += ms;
    for (const [id, timer] of [...this.timers].sort((a, b) => a[1].at - b[1].at)) {
      if (timer.at > this.time) continue;
      this.timers.delete(id);
      timer.callback();
    }
  }
}

const texts = () => catalogue();

const folder = (id: string, name: string) => ({
  id,
  name,
  encrypted: false,
  privacyLevel: "standard",
  effectivePrivacyLevel: "standard",
  protected: false,
});
const file = (id: string, name: string) => ({ ...fileReply, id, name });

const ids = {
  docs: "a0000000-0000-4000-8000-000000000001",
  photos: "a0000000-0000-4000-8000-000000000002",
  inner: "a0000000-0000-4000-8000-000000000003",
  f1: "b0000000-0000-4000-8000-000000000001",
  f2: "b0000000-0000-4000-8000-000000000002",
  f3: "b0000000-0000-4000-8000-000000000003",
};

const rootListing = {
  folder: null,
  breadcrumbs: [],
  folders: [folder(ids.docs, "Docs"), folder(ids.photos, "Photos")],
  files: [file(ids.f1, "Żółć.txt"), file(ids.f2, "notes.md"), file(ids.f3, "zebra.png")],
};
const docsListing = {
  folder: folder(ids.docs, "Docs"),
  breadcrumbs: [{ id: ids.docs, name: "Docs" }],
  folders: [folder(ids.inner, "Inner")],
  files: [],
};
const innerListing = {
  folder: folder(ids.inner, "Inner"),
  breadcrumbs: [
    { id: ids.docs, name: "Docs" },
    { id: ids.inner, name: "Inner" },
  ],
  folders: [],
  files: [],
};

type Route = (request: ServedRequest, url: URL) => Answer | Promise<Answer> | undefined;

let overrides: Route | null;
let served: ServedRequest[];

function standardRoute(url: URL): Answer {
  if (url.pathname === "/upload-requests") return { json: { requests: [] } };
  if (url.pathname === "/trash") return { json: { folders: [], files: [] } };
  if (url.pathname === "/shares") return { json: { shares: [] } };
  const folderId = url.searchParams.get("folderId");
  if (folderId === ids.docs) return { json: docsListing };
  if (folderId === ids.inner) return { json: innerListing };
  if (folderId === ids.photos) return { json: { ...docsListing, folder: folder(ids.photos, "Photos"), breadcrumbs: [{ id: ids.photos, name: "Photos" }], folders: [] } };
  return { json: rootListing };
}

const listingRequests = () =>
  served.map((request) => new URL(request.path)).filter((url) => url.pathname === "/items" || url.pathname === "/trash").map((url) => url.pathname + url.search);

beforeEach(() => {
  overrides = null;
  shareListeners.clear();
  served = serve(async (request) => {
    const url = new URL(request.path);
    return (await overrides?.(request, url)) ?? standardRoute(url);
  });
  localStorage.clear();
  // jsdom has no modal dialogs of its own.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  // Nor does it scroll.
  Element.prototype.scrollIntoView ??= () => {};
});

afterEach(() => {
  cleanup();
});

const desktop: DesktopIntegration = inertDesktop();

function renderWindow(overridesOfProps: Partial<MainWindowProps> = {}) {
  const clock = new ManualClock();
  const props: MainWindowProps = {
    desktop,
    user: testUser,
    token: "token-1",
    banner: null,
    busy: false,
    onRetry: () => {},
    onLogout: () => {},
    onRefreshUser: () => Promise.resolve(),
    clock,
    ...overridesOfProps,
  };
  const view = render(<MainWindow {...props} />);
  return { ...view, clock, props };
}

const table = () => screen.getByRole("grid");
const rowNamed = (name: string) => {
  const row = within(table())
    .getAllByRole("row")
    .find((candidate) => candidate.textContent?.includes(name));
  if (!row) throw new Error(`no row ${name}`);
  return row;
};
const selectedNames = () =>
  within(table())
    .getAllByRole("row")
    .filter((row) => row.getAttribute("aria-selected") === "true")
    .map((row) => row.querySelector("td")?.textContent ?? "");
const heading = () => screen.getByRole("heading", { level: 1 }).textContent;
const button = (name: string) => screen.getByRole("button", { name });
// The heading shows at once; the rows once the listing is in.
const waitForHeading = (text: string) =>
  waitFor(() => {
    expect(heading()).toBe(text);
    expect(document.querySelector(".list-skeleton")).toBeNull();
  });

describe("loading and navigating", () => {
  it("loads the root with its folders first and walks root → folder → subfolder, back, forward and up", async () => {
    renderWindow();
    await waitFor(() => expect(within(table()).getAllByRole("row")).toHaveLength(6));
    expect(heading()).toBe(texts().files.all);
    const names = within(table()).getAllByRole("row").slice(1).map((row) => row.querySelector("td")?.textContent);
    expect(names[0]).toContain("Docs");
    expect(names[1]).toContain("Photos");
    expect(button(texts().files.back)).toHaveProperty("disabled", true);

    fireEvent.doubleClick(rowNamed("Docs"));
    await waitForHeading("Docs");
    fireEvent.doubleClick(rowNamed("Inner"));
    await waitForHeading("Inner");
    expect(listingRequests()).toContain(`/items?folderId=${ids.inner}`);

    fireEvent.click(button(texts().files.back));
    await waitForHeading("Docs");
    fireEvent.click(button(texts().files.forward));
    await waitForHeading("Inner");

    // Up goes to the second-to-last crumb, then to the root.
    fireEvent.keyDown(document.body, { key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    await waitForHeading("Docs");
    fireEvent.keyDown(document.body, { key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    await waitForHeading(texts().files.all);
  });

  it("drops the forward entries when a new place follows a step back", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.doubleClick(rowNamed("Docs"));
    await waitForHeading("Docs");
    fireEvent.click(button(texts().files.back));
    await waitForHeading(texts().files.all);
    expect(button(texts().files.forward)).toHaveProperty("disabled", false);
    fireEvent.doubleClick(rowNamed("Photos"));
    await waitForHeading("Photos");
    expect(button(texts().files.forward)).toHaveProperty("disabled", true);
    fireEvent.click(button(texts().files.back));
    await waitForHeading(texts().files.all);
    fireEvent.click(button(texts().files.forward));
    await waitForHeading("Photos");
  });

  it("goes up from a management view to the root", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(within(screen.getByRole("complementary")).getByRole("button", { name: texts().sharing.global }));
    await waitFor(() => expect(screen.queryByRole("grid")).toBeNull());
    fireEvent.keyDown(document.body, { key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    await waitForHeading(texts().files.all);
  });

  it("drops a listing that answers after the user moved on", async () => {
    const slowDocs = deferred<Answer>();
    overrides = (_request, url) => (url.searchParams.get("folderId") === ids.docs ? slowDocs.promise : undefined);
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.doubleClick(rowNamed("Docs"));
    await waitFor(() => expect(listingRequests()).toContain(`/items?folderId=${ids.docs}`));
    fireEvent.click(button(texts().files.back));
    await waitForHeading(texts().files.all);
    await act(async () => slowDocs.resolve({ json: docsListing }));
    expect(heading()).toBe(texts().files.all);
    expect(() => rowNamed("Inner")).toThrow();
  });
});

describe("failures", () => {
  it("shows a failed load in the banner; Refresh loads again and clears it", async () => {
    let fail = true;
    overrides = (_request, url) => (url.pathname === "/items" && fail ? { status: 404, json: { error: "not_found" } } : undefined);
    renderWindow();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(errorText("not_found"));
    fail = false;
    fireEvent.click(within(alert).getByRole("button", { name: texts().common.refresh }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(rowNamed("Docs")).toBeTruthy();
  });

  it.each([
    ["with Retry-After 30", { "retry-after": "30" }, 30_000],
    ["without Retry-After", {}, 10_000],
  ])("reloads a 503 %s by itself after the wait, not before", async (_case, headers, wait) => {
    let fail = true;
    overrides = (_request, url) =>
      url.pathname === "/items" && fail ? { status: 503, json: { error: "unavailable" }, headers } : undefined;
    const { clock } = renderWindow();
    await screen.findByRole("alert");
    const before = listingRequests().length;
    fail = false;
    act(() => clock.advance(wait - 1));
    await act(async () => {});
    expect(listingRequests()).toHaveLength(before);
    act(() => clock.advance(1));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(listingRequests().length).toBeGreaterThan(before);
  });
});

describe("filter and selection", () => {
  it("filters accent-blind and moves from the filter into the list", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    const field = screen.getByRole("searchbox", { name: texts().files.search });
    fireEvent.change(field, { target: { value: "zolc" } });
    expect(within(table()).getAllByRole("row")).toHaveLength(2);
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(selectedNames()).toEqual([expect.stringContaining("Żółć")]);

    fireEvent.change(field, { target: { value: "nothing like it" } });
    expect(screen.queryByRole("grid")).toBeNull();
    expect(screen.getByText(texts().empty.filterTitle("nothing like it"))).toBeTruthy();
  });

  it("selects by click, Shift-click, Ctrl-click and the arrow keys", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("Docs"));
    expect(selectedNames()).toEqual([expect.stringContaining("Docs")]);
    fireEvent.click(rowNamed("notes.md"), { shiftKey: true });
    expect(selectedNames()).toHaveLength(4);
    fireEvent.click(rowNamed("Photos"), { ctrlKey: true });
    expect(selectedNames()).toHaveLength(3);

    fireEvent.click(rowNamed("Photos"));
    fireEvent.keyDown(rowNamed("Photos"), { key: "ArrowDown", shiftKey: true });
    fireEvent.keyDown(rowNamed("Żółć"), { key: "ArrowDown", shiftKey: true });
    expect(selectedNames()).toEqual([
      expect.stringContaining("Photos"),
      expect.stringContaining("Żółć"),
      expect.stringContaining("notes"),
    ]);
    fireEvent.keyDown(rowNamed("notes"), { key: "Home" });
    expect(selectedNames()).toEqual([expect.stringContaining("Docs")]);
    expect(document.activeElement).toBe(rowNamed("Docs"));

    fireEvent.keyDown(rowNamed("Docs"), { key: "a", code: "KeyA", ctrlKey: true });
    expect(selectedNames()).toHaveLength(5);
  });
});

// The file dialog as the window is given it: shows the request's title and
// answers with the test's answer when "OK" is pressed.
let dialogAnswer: DialogAnswer | null = null;
function TestDialog({ request, onClose }: FileDialogProps) {
  return (
    <div role="dialog" aria-label={request.title}>
      <button type="button" onClick={() => onClose(dialogAnswer)}>
        OK
      </button>
    </div>
  );
}

describe("file actions in the window", () => {
  beforeEach(() => {
    dialogAnswer = null;
  });

  it("while a dialog is open, another command is ignored and a quick upload waits", async () => {
    const quickUpload = { current: null as ((folder: boolean) => Promise<unknown>) | null };
    renderWindow({ fileDialog: TestDialog, desktop: { ...desktop, quickUpload } });
    await waitFor(() => rowNamed("Docs"));
    shell().handle("desktop_show", () => null);
    fireEvent.keyDown(document.body, { key: "n", code: "KeyN", ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole("dialog", { name: texts().files.newFolder })).toBeTruthy();

    const loads = listingRequests().length;
    fireEvent.keyDown(document.body, { key: "r", code: "KeyR", ctrlKey: true });
    fireEvent.keyDown(document.body, { key: "u", code: "KeyU", ctrlKey: true });
    await act(() => quickUpload.current!(false));
    expect(shell().sent("plugin:dialog|open")).toEqual([]);
    expect(listingRequests()).toHaveLength(loads);
    expect(shell().sent("desktop_show")).toHaveLength(1);
    expect(await screen.findByText(errorText("desktop_wait"))).toBeTruthy();
  });

  it("creates a folder in the folder shown and selects it", async () => {
    const created = folder("a0000000-0000-4000-8000-0000000000ff", "Plans");
    overrides = (request, url) => {
      if (request.method !== "POST" || url.pathname !== "/folders") return undefined;
      return { json: created };
    };
    renderWindow({ fileDialog: TestDialog });
    await waitFor(() => rowNamed("Docs"));
    dialogAnswer = { value: "Plans", folderId: null, folderName: null, archive: false, encrypted: false, privacyLevel: "standard" };
    fireEvent.keyDown(document.body, { key: "n", code: "KeyN", ctrlKey: true });
    fireEvent.click(within(await screen.findByRole("dialog", { name: texts().files.newFolder })).getByRole("button", { name: "OK" }));
    await waitFor(() => expect(selectedNames()).toEqual([expect.stringContaining("Plans")]));
    expect(served.find((request) => request.method === "POST")?.body).toEqual({ name: "Plans", privacyLevel: "standard" });
  });

  it("asks through its own file dialog when given none", async () => {
    const created = folder("a0000000-0000-4000-8000-0000000000fe", "Ideas");
    overrides = (request, url) => {
      if (request.method !== "POST" || url.pathname !== "/folders") return undefined;
      return { json: created };
    };
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.keyDown(document.body, { key: "n", code: "KeyN", ctrlKey: true });
    const dialog = await screen.findByRole("dialog", { name: texts().files.newFolder, hidden: true });
    expect(dialog.classList.contains("file-dialog")).toBe(true);
    fireEvent.change(within(dialog).getByLabelText(texts().files.folderName), { target: { value: "Ideas" } });
    fireEvent.submit(dialog.querySelector("form")!);
    await waitFor(() => expect(selectedNames()).toEqual([expect.stringContaining("Ideas")]));
    expect(served.find((request) => request.method === "POST")?.body).toEqual({ name: "Ideas", privacyLevel: "standard" });
  });
});

describe("a change of account or session", () => {
  it("hides help opened for the previous session", async () => {
    const { rerender, props } = renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(within(screen.getByRole("complementary")).getByRole("button", { name: texts().help.title }));
    expect(await screen.findByRole("dialog")).toBeTruthy();
    rerender(<MainWindow {...props} token="token-2" />);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("shows two shares created outside a form one after the other", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    const share = (publicRef: string): ShareCreated => ({
      fileId: ids.f1,
      fileName: `${publicRef}.txt`,
      result: {
        id: "c0000000-0000-4000-8000-00000000000" + publicRef.slice(-1),
        publicRef: "d0000000-0000-4000-8000-00000000000" + publicRef.slice(-1),
        url: `https://share.velun.app/s/${publicRef}`,
        mode: "link",
        expiresAt: 2_000_000_000,
        maxDownloads: null,
        passwordProtected: false,
        encrypted: false,
      },
    });
    act(() => {
      for (const listener of shareListeners) {
        listener(share("one1"));
        listener(share("two2"));
      }
    });
    const first = await screen.findByRole("dialog");
    expect(first.textContent).toContain("one1");
    fireEvent.click(within(first).getByRole("button", { name: texts().common.done }));
    await waitFor(() => expect(screen.getByRole("dialog").textContent).toContain("two2"));
  });
});
