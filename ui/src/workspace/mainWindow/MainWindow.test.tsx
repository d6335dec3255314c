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
import { uploadRequest } from "../sharing/testing/fakeSharingClient";
import type { WindowClock } from "./clock";
import { MainWindow, type MainWindowProps } from "./MainWindow";

// The listeners the window registers for shares and upload requests
// created elsewhere; a test plays such a creation through them.
const created = vi.hoisted(() => {
  type Listener = (created: unknown) => void;
  const listen = (set: Set<Listener>) => (_userId: string, listener: Listener) => {
    set.add(listener);
    return () => set.delete(listener);
  };
  return { shares: new Set<Listener>(), buckets: new Set<Listener>(), listen };
});
vi.mock("../sharing/createShareLink", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  onShareCreated: created.listen(created.shares),
}));
vi.mock("../buckets/createBucket", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  onBucketCreated: created.listen(created.buckets),
}));
const shareListeners = created.shares;
const bucketListeners = created.buckets;

// The file actions the window started, in order; they still run.
const started = vi.hoisted(() => ({ actions: [] as string[], drops: [] as unknown[][] }));
vi.mock("./actions/dispatch", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./actions/dispatch")>();
  return {
    ...actual,
    runFileAction: (...args: Parameters<typeof actual.runFileAction>) => {
      started.actions.push(args[0]);
      actual.runFileAction(...args);
    },
  };
});
vi.mock("./actions/transfers", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./actions/transfers")>();
  return {
    ...actual,
    uploadDropped: (...args: Parameters<typeof actual.uploadDropped>) => {
      started.drops.push([args[1], args[2]]);
      return actual.uploadDropped(...args);
    },
  };
});
beforeEach(() => {
  started.actions.length = 0;
  started.drops.length = 0;
});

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
  bucketListeners.clear();
  served = serve(async (request) => {
    const url = new URL(request.path);
    return (await overrides?.(request, url)) ?? standardRoute(url);
  });
  localStorage.clear();
  // The assistant's session on a computer with no granted folder, the
  // saved window layout and an empty transfer journal.
  shell()
    .handle("upload_journal_list", () => [])
    .handle("upload_journal_scans", () => [])
    .handle("window_panel_state", (args: { panel?: unknown }) => args.panel ?? { open: true, width: 400 })
    .handle("assistant_open", () => [])
    .handle("assistant_suggestions", () => [])
    .handle("assistant_journal", () => [])
    .handle("assistant_activity", () => null)
    .handle("assistant_cancel", () => null)
    .handle("assistant_close", () => null);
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
// The sidebar; the assistant's dock is the window's other aside.
const sidebar = () => document.getElementById("cloud-sidebar")!;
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
    fireEvent.click(within(sidebar()).getByRole("button", { name: texts().sharing.global }));
    await waitFor(() => expect(screen.queryByRole("grid")).toBeNull());
    fireEvent.keyDown(document.body, { key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    await waitForHeading(texts().files.all);
  });

  it("keeps the rows, the selection, the focus and the file commands while the same place reloads", async () => {
    const slowRoot = deferred<Answer>();
    renderWindow({ fileDialog: TestDialog });
    await waitFor(() => rowNamed("notes.md"));
    fireEvent.click(rowNamed("notes.md"));
    rowNamed("notes.md").focus();
    const row = rowNamed("notes.md");
    overrides = (_request, url) => (url.pathname === "/items" ? slowRoot.promise : undefined);
    const loads = listingRequests().length;
    fireEvent.keyDown(document.body, { key: "r", code: "KeyR", ctrlKey: true });
    await waitFor(() => expect(listingRequests().length).toBeGreaterThan(loads));

    expect(document.querySelector(".list-skeleton")).toBeNull();
    expect(rowNamed("notes.md")).toBe(row);
    expect(selectedNames()).toEqual([expect.stringContaining("notes.md")]);
    expect(document.activeElement).toBe(row);
    fireEvent.keyDown(row, { key: "F2", code: "F2" });
    expect(await screen.findByRole("dialog")).toBeTruthy();
    await act(async () => slowRoot.resolve({ json: rootListing }));
    expect(rowNamed("notes.md")).toBe(row);
  });

  it("shows the skeleton while a place loads for the first time, not the rows of the place before", async () => {
    const slowDocs = deferred<Answer>();
    overrides = (_request, url) => (url.searchParams.get("folderId") === ids.docs ? slowDocs.promise : undefined);
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.doubleClick(rowNamed("Docs"));
    await waitFor(() => expect(document.querySelector(".list-skeleton")).not.toBeNull());
    expect(screen.queryByRole("grid")).toBeNull();
    await act(async () => slowDocs.resolve({ json: docsListing }));
    await waitForHeading("Docs");
    expect(rowNamed("Inner")).toBeTruthy();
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

  it("keeps the notice, with the failure, when the content protection repair fails", async () => {
    overrides = (_request, url) => (url.pathname === "/items" ? { status: 409, json: { error: "assistant_content_policy_corrupt" } } : undefined);
    shell().handle("assistant_content_repair", () => {
      throw "file_io";
    });
    renderWindow();
    await waitFor(() => expect(document.querySelector("aside.assistant-dock")).not.toBeNull());
    const notice = await waitFor(() => {
      const found = document.querySelector<HTMLElement>(".error-banner");
      expect(found).not.toBeNull();
      return found!;
    });
    fireEvent.click(within(notice).getByRole("button", { name: texts().assistantContentRecovery.repair }));
    await waitFor(() => expect(shell().sent("assistant_content_repair")).toHaveLength(1));
    await waitFor(() => expect(document.querySelector(".error-banner")?.textContent).toContain(errorText("file_io")));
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
    // Either "Clear search" leaves the user in the emptied field.
    const list = document.querySelector<HTMLElement>(".file-list")!;
    fireEvent.click(within(list).getByRole("button", { name: texts().files.clearFilter }));
    expect(field).toHaveProperty("value", "");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "zolc" } });
    field.blur();
    fireEvent.click(within(document.querySelector<HTMLElement>(".toolbar")!).getByRole("button", { name: texts().files.clearFilter }));
    expect(field).toHaveProperty("value", "");
    expect(document.activeElement).toBe(field);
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

  it.each(["help", "settings"])("while the %s dialog is open, File-menu commands and the quick upload are turned away", async (which) => {
    const quickUpload = { current: null as ((folder: boolean) => Promise<unknown>) | null };
    renderWindow({ fileDialog: TestDialog, desktop: { ...desktop, quickUpload } });
    await waitFor(() => rowNamed("Docs"));
    shell().handle("desktop_show", () => null);
    if (which === "help") fireEvent.click(within(sidebar()).getByRole("button", { name: texts().help.title }));
    else {
      fireEvent.click(screen.getByRole("button", { name: texts().files.accountMenu }));
      fireEvent.click(screen.getByRole("menuitem", { name: texts().settings.general }));
    }
    await screen.findByRole("dialog");
    await waitFor(() => expect(shell().listenerCount("desktop://file-command")).toBe(1));
    const loads = listingRequests().length;
    act(() => {
      shell().emit("desktop://file-command", "newFolder");
      shell().emit("desktop://file-command", "refresh");
    });
    await act(() => quickUpload.current!(false));
    expect(started.actions).toEqual([]);
    expect(listingRequests()).toHaveLength(loads);
    expect(shell().sent("plugin:dialog|open")).toEqual([]);
    expect(await screen.findByText(errorText("desktop_wait"))).toBeTruthy();
  });

  it("opens the upload menu from ▾: files, a folder, or the upload options", async () => {
    renderWindow({ fileDialog: TestDialog });
    await waitFor(() => rowNamed("Docs"));
    const more = screen.getByRole("button", { name: texts().files.uploadMenu });
    fireEvent.click(more);
    expect(started.actions).toEqual([]);
    const menu = screen.getByRole("menu", { name: texts().files.uploadMenu });
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      texts().files.uploadFiles,
      texts().files.uploadFolder,
      texts().files.uploadOptions,
    ]);
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more);

    fireEvent.click(more);
    fireEvent.click(screen.getByRole("menuitem", { name: texts().files.uploadOptions }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(await screen.findByRole("dialog", { name: texts().files.uploadOptions })).toBeTruthy();
    expect(started.actions).toEqual(["upload"]);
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

  it.each([
    ["nothing selected", null],
    ["another row selected", "notes.md"],
  ])("restores the row whose Restore is clicked, with %s", async (_case, selected) => {
    const trashed = [file(ids.f1, "Żółć.txt"), file(ids.f2, "notes.md")].map((entry) => ({ ...entry, deletedAt: 1, purgeAt: 2 }));
    let restored = false;
    overrides = (request, url) => {
      if (url.pathname === "/trash/restore") {
        restored = true;
        return { status: 204 };
      }
      if (url.pathname === "/trash") return { json: { folders: [], files: restored ? trashed.slice(1) : trashed } };
      return undefined;
    };
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(within(sidebar()).getByRole("button", { name: texts().files.trash }));
    await waitFor(() => rowNamed("notes.md"));
    if (selected !== null) fireEvent.click(rowNamed(selected));
    fireEvent.click(within(rowNamed("Żółć.txt")).getByRole("button", { name: texts().files.restore }));
    await waitFor(() => expect(served.some((request) => request.path.endsWith("/trash/restore"))).toBe(true));
    expect(served.filter((request) => request.path.endsWith("/trash/restore")).map((request) => request.body)).toEqual([
      { fileIds: [ids.f1] },
    ]);
  });

  it("shows a renamed file's new name at the root before the reload answers", async () => {
    const reload = deferred<Answer>();
    renderWindow({ fileDialog: TestDialog });
    await waitFor(() => rowNamed("notes.md"));
    overrides = (request, url) => {
      if (request.method === "PATCH") return { json: { ...file(ids.f2, "plans.md") } };
      if (url.pathname === "/items") return reload.promise;
      return undefined;
    };
    fireEvent.click(rowNamed("notes.md"));
    fireEvent.keyDown(rowNamed("notes.md"), { key: "F2", code: "F2" });
    dialogAnswer = { value: "plans.md", folderId: null, folderName: null, archive: false, encrypted: false, privacyLevel: "standard" };
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "OK" }));
    await waitFor(() => expect(rowNamed("plans.md")).toBeTruthy());
    expect(() => rowNamed("notes.md")).toThrow();
    await act(async () => reload.resolve({ json: rootListing }));
    expect(rowNamed("plans.md")).toBeTruthy();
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
  it("signs out only once the assistant and then the transfers have been taken down", async () => {
    const closing = deferred<null>();
    shell().handle("assistant_close", () => closing.promise);
    const onLogout = vi.fn();
    renderWindow({ onLogout });
    await waitFor(() => rowNamed("Docs"));
    await waitFor(() => expect(document.querySelector("aside.assistant-dock")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: texts().files.accountMenu }));
    fireEvent.click(screen.getByRole("menuitem", { name: texts().files.logout }));
    await waitFor(() => expect(shell().sent("assistant_close")).toHaveLength(1));
    expect(onLogout).not.toHaveBeenCalled();
    await act(async () => closing.resolve(null));
    await waitFor(() => expect(onLogout).toHaveBeenCalledTimes(1));
  });

  it("hides help opened for the previous session", async () => {
    const { rerender, props } = renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(within(sidebar()).getByRole("button", { name: texts().help.title }));
    expect(await screen.findByRole("dialog")).toBeTruthy();
    rerender(<MainWindow {...props} token="token-2" />);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("closes an open share form for an upload request created elsewhere", async () => {
    renderWindow();
    await waitFor(() => rowNamed("notes.md"));
    fireEvent.click(rowNamed("notes.md"));
    await waitFor(() => expect(shell().listenerCount("desktop://file-command")).toBe(1));
    act(() => shell().emit("desktop://file-command", "share"));
    const form = await screen.findByRole("dialog");
    expect(form.textContent).toContain("notes.md");
    act(() => {
      for (const listener of bucketListeners) {
        listener({ result: { ...uploadRequest({ title: "Scans" }), id: "e0000000-0000-4000-8000-000000000001", url: "https://share.velun.app/u/x" } });
      }
    });
    await waitFor(() => expect(screen.getAllByRole("dialog")).toHaveLength(1));
    expect(screen.getByRole("dialog").textContent).toContain("Scans");
    expect(screen.getByRole("dialog").textContent).not.toContain("notes.md");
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

describe("the document keyboard", () => {
  const searchbox = () => screen.getByRole("searchbox", { name: texts().files.search });
  const ran = () => started.actions;
  // fireEvent answers false when the page consumed the key.
  const press = (target: Element, init: Partial<KeyboardEventInit>) => fireEvent.keyDown(target, init);

  it("closes menus first, then leaves the filter, then clears the selection", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("notes.md"));
    fireEvent.click(screen.getByRole("button", { name: texts().files.accountMenu }));
    expect(screen.getByRole("menu")).toBeTruthy();
    press(document.body, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(selectedNames()).toHaveLength(1);

    fireEvent.change(searchbox(), { target: { value: "not" } });
    searchbox().focus();
    expect(press(searchbox(), { key: "Escape" })).toBe(false);
    expect(searchbox()).toHaveProperty("value", "");
    expect(document.activeElement).not.toBe(searchbox());
    expect(selectedNames()).toHaveLength(1);

    press(document.body, { key: "Escape" });
    expect(selectedNames()).toHaveLength(0);
  });

  it("leaves Escape to an open dialog", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("Docs"));
    fireEvent.click(within(sidebar()).getByRole("button", { name: texts().help.title }));
    await screen.findByRole("dialog");
    press(document.body, { key: "Escape" });
    expect(selectedNames()).toHaveLength(1);
  });

  it("selects by typing a name's beginning, accent-blind, and moves with the arrows", async () => {
    const { clock } = renderWindow();
    await waitFor(() => rowNamed("Docs"));
    press(document.body, { key: "n", code: "KeyN" });
    expect(selectedNames()).toEqual([expect.stringContaining("notes")]);
    expect(document.activeElement).toBe(rowNamed("notes"));
    act(() => clock.advance(1_000));
    press(rowNamed("notes"), { key: "z", code: "KeyZ" });
    expect(selectedNames()).toEqual([expect.stringContaining("zebra")]);
    act(() => clock.advance(1_000));
    press(rowNamed("zebra"), { key: "z" });
    press(rowNamed("zebra"), { key: "o" });
    expect(selectedNames()).toEqual([expect.stringContaining("Żółć")]);
    press(rowNamed("Żółć"), { key: "ArrowUp", shiftKey: true });
    expect(selectedNames()).toHaveLength(2);
    // Space is taken and does nothing.
    expect(press(rowNamed("Photos"), { key: " " })).toBe(false);
    expect(selectedNames()).toHaveLength(2);
  });

  it("runs a command key once and takes it from the menus", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("notes.md"));
    expect(press(rowNamed("notes.md"), { key: "o", code: "KeyO", ctrlKey: true })).toBe(false);
    await act(async () => {});
    expect(ran()).toEqual(["open"]);
  });

  it.each([
    ["Ctrl+O", { key: "o", code: "KeyO", ctrlKey: true }, false],
    ["Ctrl+I", { key: "i", code: "KeyI", ctrlKey: true }, false],
    ["F2", { key: "F2", code: "F2" }, false],
    // The field deletes the word before the caret itself.
    ["Ctrl+Backspace", { key: "Backspace", code: "Backspace", ctrlKey: true }, true],
    ["Ctrl+C", { key: "c", code: "KeyC", ctrlKey: true }, true],
  ])("in the filter field %s runs no command", async (_case, init, leftToField) => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("notes.md"));
    searchbox().focus();
    expect(press(searchbox(), init)).toBe(leftToField);
    await act(async () => {});
    expect(ran()).toEqual([]);
    expect(selectedNames()).toHaveLength(1);
  });

  it("still searches with Ctrl+F from the filter field", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    searchbox().focus();
    expect(press(searchbox(), { key: "f", code: "KeyF", ctrlKey: true })).toBe(false);
    expect(document.activeElement).toBe(searchbox());
  });

  it.each([
    ["the account menu", () => screen.getAllByRole("menuitem")[0]!],
    ["a row's context menu", () => screen.getAllByRole("menuitem")[1]!],
  ])("keeps keys away from the list while the focus is in %s", async (name, focused) => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("notes.md"));
    if (name === "the account menu") fireEvent.click(screen.getByRole("button", { name: texts().files.accountMenu }));
    else fireEvent.contextMenu(rowNamed("notes.md"), { clientX: 10, clientY: 10 });
    const target = focused();
    target.focus();
    expect(press(target, { key: "Delete", code: "Delete", ctrlKey: true })).toBe(true);
    press(target, { key: "p" });
    press(target, { key: "ArrowDown" });
    await act(async () => {});
    expect(ran()).toEqual([]);
    expect(selectedNames()).toEqual([expect.stringContaining("notes")]);
  });

  it("answers the assistant key over an open dialog, and no other", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.click(rowNamed("notes.md"));
    fireEvent.click(within(sidebar()).getByRole("button", { name: texts().help.title }));
    const dialog = await screen.findByRole("dialog");
    expect(press(dialog, { key: "o", code: "KeyO", ctrlKey: true })).toBe(false);
    await act(async () => {});
    expect(ran()).toEqual([]);
    press(dialog, { key: "k", code: "KeyK", ctrlKey: true });
    await act(async () => {});
    expect(ran()).toEqual(["askAI"]);
  });
});

describe("the row context menu", () => {
  const menuEntries = () =>
    within(screen.getByRole("menu"))
      .getAllByRole("menuitem")
      .map((item) => item.querySelector(".menu-label")?.textContent ?? item.textContent);

  it("opens at the pointer, kept 260 px from the right and 340 px from the bottom", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.contextMenu(rowNamed("notes.md"), { clientX: window.innerWidth - 10, clientY: window.innerHeight - 10 });
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe(`${window.innerWidth - 260}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 340}px`);
    expect(selectedNames()).toEqual([expect.stringContaining("notes")]);
  });

  it("opens with Shift+F10 on a focused row 40 px right of and 20 px below its corner", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    const row = rowNamed("notes.md");
    row.getBoundingClientRect = () => ({ left: 100, top: 200, right: 900, bottom: 232, width: 800, height: 32, x: 100, y: 200, toJSON: () => ({}) });
    row.focus();
    expect(fireEvent.keyDown(row, { key: "F10", shiftKey: true })).toBe(false);
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["140px", "220px"]);
    // The first enabled entry has the focus; the arrows cycle; Escape goes back to the row.
    const entries = within(menu).getAllByRole("menuitem").filter((item) => !(item as HTMLButtonElement).disabled);
    expect(document.activeElement).toBe(entries[0]);
    fireEvent.keyDown(entries[0]!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(entries[entries.length - 1]);
    fireEvent.keyDown(entries[entries.length - 1]!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(entries[0]);
    fireEvent.keyDown(entries[0]!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(row);
    expect(selectedNames()).toEqual([expect.stringContaining("notes")]);
  });

  it.each([
    [
      "a file",
      "notes.md",
      [
        "Ask AI about selection…",
        "Open",
        "Download",
        "Version history",
        "Upload newer version…",
        "Share…",
        "Rename",
        "Move to…",
        "Description…",
        "Protect",
        "Move to Recently Deleted",
      ],
    ],
    [
      "a folder",
      "Docs",
      [
        "Ask AI about selection…",
        "Open",
        "Download",
        "Rename",
        "Move to…",
        "Protect",
        "Privacy level…",
        "Collect files",
        "New folder inside",
        "Move to Recently Deleted",
      ],
    ],
  ])("lists the entries for %s in order", async (_case, name, entries) => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.contextMenu(rowNamed(name), { clientX: 10, clientY: 10 });
    expect(menuEntries()).toEqual(entries);
  });

  it("runs an entry's command, closes, and closes on a click elsewhere", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    fireEvent.contextMenu(rowNamed("notes.md"), { clientX: 10, clientY: 10 });
    fireEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: /^Download/ }));
    expect(screen.queryByRole("menu")).toBeNull();
    await act(async () => {});
    expect(started.actions).toEqual(["download"]);
    fireEvent.contextMenu(rowNamed("Docs"), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("heading", { level: 1 }));
    expect(screen.queryByRole("menu")).toBeNull();
    // A click that opens the account menu closes the row's.
    fireEvent.contextMenu(rowNamed("Docs"), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("button", { name: texts().files.accountMenu }));
    expect(screen.getAllByRole("menu")).toHaveLength(1);
    expect(screen.getByRole("menu").closest(".account-menu")).not.toBeNull();
  });
});

describe("files dropped on the window", () => {
  const ownElementFromPoint = Object.getOwnPropertyDescriptor(document, "elementFromPoint");
  afterEach(() => {
    vi.unstubAllGlobals();
    if (ownElementFromPoint) Object.defineProperty(document, "elementFromPoint", ownElementFromPoint);
    else delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  it("highlights the folder row under the pointer, names it, and hands the drop to the upload", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    let under: Element | null = rowNamed("Photos").querySelector("td");
    vi.stubGlobal("devicePixelRatio", 2);
    document.elementFromPoint = vi.fn(() => under);
    const send = (type: string) =>
      act(() => shell().emit("webview://drag-drop", { type, position: { x: 400, y: 300 }, paths: ["/home/u/a.txt"] }));
    await waitFor(() => expect(shell().listenerCount("webview://drag-drop")).toBe(1));
    send("enter");
    expect(document.elementFromPoint).toHaveBeenCalledWith(200, 150);
    expect(rowNamed("Photos").className).toContain("drop-row");
    expect(screen.getByText(texts().drop.title("Photos"))).toBeTruthy();
    under = screen.getByRole("heading", { level: 1 });
    send("over");
    expect(rowNamed("Photos").className).not.toContain("drop-row");
    expect(document.querySelector(".files")?.className).toContain("drop-window");
    expect(screen.getByText(texts().drop.title(texts().files.all))).toBeTruthy();
    send("drop");
    expect(document.querySelector(".drop-overlay")).toBeNull();
    await act(async () => {});
    expect(started.drops).toEqual([[["/home/u/a.txt"], null]]);
  });

  it("uploads files dropped while an action runs once it has ended, into the folder they were dropped on", async () => {
    renderWindow({ fileDialog: TestDialog });
    await waitFor(() => rowNamed("Docs"));
    fireEvent.doubleClick(rowNamed("Docs"));
    await waitForHeading("Docs");
    fireEvent.keyDown(document.body, { key: "n", code: "KeyN", ctrlKey: true });
    const dialog = await screen.findByRole("dialog", { name: texts().files.newFolder });
    document.elementFromPoint = vi.fn(() => screen.getByRole("heading", { level: 1 }));
    await waitFor(() => expect(shell().listenerCount("webview://drag-drop")).toBe(1));
    for (const type of ["enter", "over", "drop"]) {
      act(() => shell().emit("webview://drag-drop", { type, position: { x: 400, y: 300 }, paths: ["/home/u/a.txt"] }));
    }
    await act(async () => {});
    expect(started.drops).toEqual([]);
    dialogAnswer = null;
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    await waitFor(() => expect(started.drops).toEqual([[["/home/u/a.txt"], { kind: "folder", row: expect.objectContaining({ id: ids.docs }) }]]));
  });
});

describe("the assistant", () => {
  const ownElementFromPoint = Object.getOwnPropertyDescriptor(document, "elementFromPoint");
  afterEach(() => {
    if (ownElementFromPoint) Object.defineProperty(document, "elementFromPoint", ownElementFromPoint);
    else delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  const dock = () => document.querySelector("aside.assistant-dock");
  const userBubbles = () => [...document.querySelectorAll(".assistant-user")].map((bubble) => bubble.textContent);
  // The dock's message box once the assistant is ready to take a message.
  const messageBox = () =>
    waitFor(() => {
      const found = within(dock() as HTMLElement).getByRole("textbox", { name: texts().assistant.message }) as HTMLTextAreaElement;
      expect(found.disabled).toBe(false);
      return found;
    });

  it("opens the folded dock from askAI's command bar and sends the request with the selection", async () => {
    shell().handle("window_panel_state", (args: { panel?: unknown }) => args.panel ?? { open: false, width: 480 });
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    await waitFor(() => expect(dock()?.className).toContain("collapsed"));
    expect(document.querySelector(".app-shell")!.className).toContain("assistant-collapsed");
    fireEvent.click(rowNamed("notes.md"));
    fireEvent.keyDown(rowNamed("notes.md"), { key: "k", code: "KeyK", ctrlKey: true });
    await act(async () => {});
    expect(started.actions).toEqual(["askAI"]);
    const bar = document.querySelector("dialog.command-bar") as HTMLDialogElement;
    const input = within(bar).getByRole("textbox") as HTMLInputElement;
    expect(input.value).toBe(texts().assistant.organizeSelection);
    expect(bar.textContent).toContain("notes.md");
    const send = within(bar).getByRole("button", { name: texts().assistant.send }) as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    expect(document.querySelector("dialog.command-bar")).toBeNull();
    expect(dock()!.className).toContain("expanded");
    const shellElement = document.querySelector(".app-shell") as HTMLElement;
    expect(shellElement.className).toContain("assistant-expanded");
    expect(shellElement.style.getPropertyValue("--assistant-width")).toBe("480px");
    await waitFor(() => expect(userBubbles()).toEqual([texts().assistant.organizeSelection]));
  });

  it("opens the command bar again with a request the assistant refuses", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    await messageBox();
    fireEvent.keyDown(document.body, { key: "k", code: "KeyK", ctrlKey: true });
    const bar = () => document.querySelector("dialog.command-bar") as HTMLDialogElement | null;
    await waitFor(() => expect(bar()).not.toBeNull());
    // Longer than any message the assistant takes.
    const refused = "a".repeat(10_001);
    fireEvent.change(within(bar()!).getByRole("textbox"), { target: { value: refused } });
    const send = within(bar()!).getByRole("button", { name: texts().assistant.send }) as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    await act(async () => {});
    expect(bar()).not.toBeNull();
    expect((within(bar()!).getByRole("textbox") as HTMLInputElement).value).toBe(refused);
    expect(userBubbles()).toEqual([]);
  });

  it("leaves the focus in the open dock's message box after the command bar sends", async () => {
    shell().handle("window_panel_state", (args: { panel?: unknown }) => args.panel ?? { open: true, width: 480 });
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    const box = await messageBox();
    fireEvent.click(rowNamed("notes.md"));
    rowNamed("notes.md").focus();
    fireEvent.keyDown(rowNamed("notes.md"), { key: "k", code: "KeyK", ctrlKey: true });
    await act(async () => {});
    const bar = document.querySelector("dialog.command-bar") as HTMLDialogElement;
    const send = within(bar).getByRole("button", { name: texts().assistant.send }) as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    await waitFor(() => expect(userBubbles()).toEqual([texts().assistant.organizeSelection]));
    await waitFor(() => expect(document.activeElement).toBe(box));
  });

  it("hands files dropped on the dock to the assistant and uploads nothing", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    const box = await messageBox();
    document.elementFromPoint = vi.fn(() => box);
    const send = (type: string) =>
      act(() => shell().emit("webview://drag-drop", { type, position: { x: 10, y: 10 }, paths: ["/home/u/a.txt", "/home/u/b.txt"] }));
    await waitFor(() => expect(shell().listenerCount("webview://drag-drop")).toBe(1));
    send("enter");
    expect(dock()!.className).toContain("drop-active");
    expect(screen.getByText(texts().assistant.dropPrivacy)).toBeTruthy();
    send("drop");
    await act(async () => {});
    expect(dock()!.className).not.toContain("drop-active");
    expect(started.drops).toEqual([]);
    await waitFor(() => expect(userBubbles()).toEqual([texts().assistant.droppedPrompt(2)]));
  });

  it("starts a conversation from the help's Ask with the question as its draft", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    await waitFor(() => expect(dock()?.querySelector(".assistant-title")?.textContent).toBe(texts().assistant.untitled));
    fireEvent.click(rowNamed("notes.md"));
    fireEvent.click(within(sidebar()).getByRole("button", { name: texts().help.title }));
    const help = await screen.findByRole("dialog");
    fireEvent.click(within(help).getAllByRole("button", { name: texts().help.ask })[0]!);
    expect(screen.queryByRole("dialog")).toBeNull();
    const box = within(dock() as HTMLElement).getByRole("textbox", { name: texts().assistant.message }) as HTMLTextAreaElement;
    expect(box.value).not.toBe("");
    expect(selectedNames()).toEqual([]);
    const stored = () => JSON.parse(localStorage.getItem(`velun.assistant.${testUser.id}`) ?? "[]") as { draft: string; draftContext?: unknown }[];
    await waitFor(() => expect(stored()).toHaveLength(2));
    expect(stored()[0]!.draftContext).toEqual({ folderId: null, folderName: texts().files.all, inTrash: false, selectedItems: [] });
  });

  it("brings the window forward and unfolds the dock for the desktop's assistant action", async () => {
    shell().handle("window_panel_state", (args: { panel?: unknown }) => args.panel ?? { open: false, width: 400 });
    shell().handle("desktop_show", () => null);
    renderWindow();
    await waitFor(() => expect(dock()?.className).toContain("collapsed"));
    await act(async () => void (await desktop.openAssistant.current!()));
    expect(shell().sent("desktop_show")).toHaveLength(1);
    expect(dock()!.className).toContain("expanded");
    cleanup();
    expect(desktop.openAssistant.current).toBeNull();
  });

  it("starts a new conversation with Ctrl+Shift+O", async () => {
    renderWindow();
    await waitFor(() => rowNamed("Docs"));
    await waitFor(() => expect(dock()?.querySelector(".assistant-title")?.textContent).toBe(texts().assistant.untitled));
    const stored = () => JSON.parse(localStorage.getItem(`velun.assistant.${testUser.id}`) ?? "[]") as unknown[];
    await waitFor(() => expect(stored()).toHaveLength(1));
    fireEvent.keyDown(rowNamed("notes.md"), { key: "O", code: "KeyO", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(stored()).toHaveLength(2));
  });
});
