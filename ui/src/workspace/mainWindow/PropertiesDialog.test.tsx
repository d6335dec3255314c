import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { loadFolderTree, PropertiesDialog, type FolderTreeClient, type PropertiesRequest } from "./PropertiesDialog";
import { folderRow } from "./testing/rows";

vi.setConfig({ testTimeout: 30_000 });
withModalDialogs();

beforeEach(() => setLanguagePreference("en"));

// A cloud of folders by parent id ("" for the root); every request is recorded.
function fakeTree(children: Record<string, string[]>) {
  const asked: (string | null)[] = [];
  const client: FolderTreeClient = {
    items: vi.fn(async (folderId?: string | null) => {
      asked.push(folderId ?? null);
      const folders = (children[folderId ?? ""] ?? []).map((id) => folderRow(id, { name: id.toUpperCase() }));
      return { folder: null, breadcrumbs: [], folders, files: [] };
    }) as FolderTreeClient["items"],
  };
  return { client, asked };
}

const cloud = { "": ["a", "b"], a: ["a1", "a2"], a1: ["a1x"], b: ["b1"] };

function open(request: PropertiesRequest, client: FolderTreeClient = fakeTree({}).client) {
  const onAnswer = vi.fn();
  render(<PropertiesDialog request={request} client={client} onClose={onAnswer} />);
  return onAnswer;
}

const field = () => document.querySelector<HTMLInputElement | HTMLTextAreaElement>("form input[type=text], form textarea")!;
const confirm = () => screen.getByRole("button", { name: /Save|Create|Move|OK/, hidden: true });

describe("loadFolderTree", () => {
  it("walks depth first and never enters an excluded folder", async () => {
    const { client, asked } = fakeTree(cloud);
    const options = await loadFolderTree(client, ["a1"]);
    expect(options).toEqual([
      { id: "a", name: "A", path: "A" },
      { id: "a2", name: "A2", path: "A / A2" },
      { id: "b", name: "B", path: "B" },
      { id: "b1", name: "B1", path: "B / B1" },
    ]);
    expect(asked).toEqual([null, "a", "a2", "b", "b1"]);
  });

  it("shows paths that cannot be confused, each name through the safe display", async () => {
    const names: Record<string, string> = { ab: "A / B", a: "A", b: "B", odd: "x\u202Etxt.exe" };
    const client: FolderTreeClient = {
      items: vi.fn(async (folderId?: string | null) => {
        const ids = folderId === "a" ? ["b"] : folderId ? [] : ["ab", "a", "odd"];
        return { folder: null, breadcrumbs: [], folders: ids.map((id) => folderRow(id, { name: names[id]! })), files: [] };
      }) as FolderTreeClient["items"],
    };
    const paths = (await loadFolderTree(client)).map((option) => option.path);
    expect(paths).toEqual(["A\u2420/\u2420B", "A", "A / B", "x\u27E8U+202E\u27E9txt.exe"]);
    expect(new Set(paths).size).toBe(paths.length);
  });

  it("stops walking once stopped", async () => {
    const { client, asked } = fakeTree(cloud);
    const stop = new AbortController();
    (client.items as ReturnType<typeof vi.fn>).mockImplementationOnce(async () => {
      asked.push(null);
      stop.abort();
      return { folder: null, breadcrumbs: [], folders: [folderRow("a", { name: "A" })], files: [] };
    });
    await expect(loadFolderTree(client, [], stop.signal)).rejects.toMatchObject({ name: "AbortError" });
    expect(asked).toEqual([null]);
  });
});

describe("PropertiesDialog", () => {
  it("never offers a moved folder or its subtree, and preselects a known destination", async () => {
    const onAnswer = open({ title: "Move", folders: true, exclude: ["a"], initialFolderId: "b1", confirm: "Move" }, fakeTree(cloud).client);
    const select = await screen.findByLabelText<HTMLSelectElement>("Destination folder");
    await waitFor(() => expect(select.disabled).toBe(false));
    expect([...select.options].map((option) => option.text)).toEqual(["All files", "B", "B / B1"]);
    expect(select.value).toBe("b1");
    fireEvent.click(confirm());
    expect(onAnswer).toHaveBeenCalledWith(expect.objectContaining({ folderId: "b1", folderName: "B1" }));
  });

  it("stops walking the folders once closed", async () => {
    let answerRoot!: () => void;
    const asked: (string | null)[] = [];
    const client: FolderTreeClient = {
      items: vi.fn(async (folderId?: string | null) => {
        asked.push(folderId ?? null);
        if (!folderId) await new Promise<void>((resolve) => (answerRoot = resolve));
        return { folder: null, breadcrumbs: [], folders: folderId ? [] : [folderRow("a", { name: "A" })], files: [] };
      }) as FolderTreeClient["items"],
    };
    const view = render(<PropertiesDialog request={{ title: "Move", folders: true, confirm: "Move" }} client={client} onClose={() => {}} />);
    await waitFor(() => expect(asked).toEqual([null]));
    view.unmount();
    await act(async () => answerRoot());
    expect(asked).toEqual([null]);
  });

  it("preselects the root when the stored destination is gone", async () => {
    const onAnswer = open({ title: "Upload", folders: true, initialFolderId: "gone", confirm: "Move" }, fakeTree(cloud).client);
    const select = await screen.findByLabelText<HTMLSelectElement>("Destination folder");
    await waitFor(() => expect(select.disabled).toBe(false));
    expect(select.value).toBe("");
    fireEvent.click(confirm());
    expect(onAnswer).toHaveBeenCalledWith(expect.objectContaining({ folderId: null, folderName: "All files" }));
  });

  it("keeps confirming off while folders load and after they fail", async () => {
    let fail: (error: unknown) => void = () => {};
    const client: FolderTreeClient = { items: () => new Promise((_, reject) => (fail = reject)) };
    const onAnswer = open({ title: "Move", folders: true }, client);
    expect(screen.getByText("Loading folders…")).toBeTruthy();
    expect(confirm()).toHaveProperty("disabled", true);
    await act(async () => fail(Object.assign(new Error("down"), { code: "network_error" })));
    expect(screen.getByRole("alert", { hidden: true })).toBeTruthy();
    expect(confirm()).toHaveProperty("disabled", true);
    fireEvent.submit(document.querySelector("form")!);
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it.each([
    { what: "an empty folder name is refused", request: { label: "Folder name", name: { siblings: [], isFile: false } }, typed: "  ", answer: null, problem: "Enter a name." },
    { what: "a taken name is refused", request: { label: "Name", name: { siblings: ["Notes"], isFile: false } }, typed: "Notes", answer: null, problem: "An item with this name is already here. Choose another name." },
    { what: "an empty description is accepted", request: { label: "Description", multiline: true }, typed: "", answer: "", problem: null },
    { what: "an empty single line is refused", request: { label: "Label" }, typed: " ", answer: null, problem: "Enter a name." },
    { what: "a name is sent in NFC", request: { label: "Name", name: { siblings: [], isFile: true } }, typed: "Cafe\u0301.txt", answer: "Caf\u00e9.txt", problem: null },
    { what: "the own name in another normal form is not taken", request: { label: "Name", name: { siblings: ["Caf\u00e9"], isFile: false, current: "Caf\u00e9" } }, typed: "Cafe\u0301", answer: "Caf\u00e9", problem: null },
  ])("$what", ({ request, typed, answer, problem }) => {
    const onAnswer = open({ title: "T", value: "x", ...request });
    fireEvent.change(field(), { target: { value: typed } });
    fireEvent.submit(document.querySelector("form")!);
    if (answer === null) {
      expect(onAnswer).not.toHaveBeenCalled();
      expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(problem);
      expect(field().getAttribute("aria-invalid")).toBe("true");
      expect(document.activeElement).toBe(field());
      expect(confirm()).toHaveProperty("disabled", true);
    } else {
      expect(onAnswer).toHaveBeenCalledWith(expect.objectContaining({ value: answer }));
    }
  });

  it("shows a problem only after an edit or a confirm attempt", () => {
    open({ title: "New folder", label: "Folder name", value: "", name: { siblings: [], isFile: false }, confirm: "Create" });
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    expect(confirm()).toHaveProperty("disabled", false);
    fireEvent.click(confirm());
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("Enter a name.");
  });

  it("selects a file name up to its extension, now and on the next frame unless typed meanwhile", async () => {
    open({ title: "Rename", label: "Name", value: "report.final.pdf", name: { siblings: [], isFile: true } });
    const input = field() as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 12]);
    fireEvent.change(input, { target: { value: "x" } });
    input.setSelectionRange(1, 1);
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect([input.selectionStart, input.selectionEnd]).toEqual([1, 1]);
  });

  it("does not confirm with the Enter that ends an input-method composition", () => {
    const onAnswer = open({ title: "New folder", label: "Folder name", value: "", name: { siblings: [], isFile: false } });
    const input = field();
    fireEvent.compositionStart(input);
    fireEvent.change(input, { target: { value: "にほん" } });
    const enter = fireEvent.keyDown(input, { key: "Enter", isComposing: true, keyCode: 229 });
    expect(enter).toBe(false);
    fireEvent.submit(document.querySelector("form")!);
    expect(onAnswer).not.toHaveBeenCalled();
    fireEvent.compositionEnd(input);
    fireEvent.submit(document.querySelector("form")!);
    expect(onAnswer).toHaveBeenCalledWith(expect.objectContaining({ value: "にほん" }));
  });

  it("offers only levels at least as strict as the parent's and never goes below it", () => {
    const onAnswer = open({ title: "New folder", newFolder: true, initialPrivacyLevel: "private", confirm: "Create" });
    const radios = screen.getAllByRole<HTMLInputElement>("radio", { hidden: true });
    expect(radios.map((radio) => [radio.value, radio.disabled, radio.checked])).toEqual([
      ["standard", true, false],
      ["private", false, true],
      ["vault", false, false],
    ]);
    fireEvent.click(radios[0]!);
    fireEvent.click(confirm());
    expect(onAnswer).toHaveBeenLastCalledWith(expect.objectContaining({ privacyLevel: "private", encrypted: true }));
  });

  it("shows the change hint only for a privacy change and answers the Archive choice", () => {
    const onAnswer = open({ title: "Upload", archive: true, privacy: true, confirm: "Create" });
    expect(screen.getByText(/This change cannot be undone/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Upload to Archive (cannot be deleted for 30 days)"));
    fireEvent.click(screen.getByRole("radio", { name: /Vault/, hidden: true }));
    fireEvent.click(confirm());
    expect(onAnswer).toHaveBeenCalledWith({
      value: "",
      folderId: null,
      folderName: null,
      archive: true,
      encrypted: true,
      privacyLevel: "vault",
    });
  });

  it("answers null once, whichever way it is closed", () => {
    const onAnswer = open({ title: "Delete?", message: "Sure?", confirm: "Create" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel", hidden: true }));
    fireEvent(document.querySelector("dialog")!, new Event("cancel"));
    fireEvent.click(confirm());
    expect(onAnswer).toHaveBeenCalledTimes(1);
    expect(onAnswer).toHaveBeenCalledWith(null);
  });
});
