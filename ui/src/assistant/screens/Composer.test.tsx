import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { catalogue } from "../../i18n";
import { stubController } from "./ChatTesting";
import { mentionQuery, sentContext, takeMention, type FileContext } from "./chatContext";
import { Composer, mentionDelayMs } from "./Composer";

vi.setConfig({ testTimeout: 30_000 });

const texts = () => catalogue();

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const windowContext: FileContext = {
  folderId: "f1",
  folderName: "Work",
  inTrash: false,
  selectedItems: [{ id: "i1", name: "report.pdf", kind: "file" }],
};

function Harness({ setup, fileContext }: { setup: ReturnType<typeof stubController>; fileContext?: FileContext }) {
  const snapshot = useSyncExternalStore(setup.controller.subscribe, setup.controller.getSnapshot);
  return <Composer controller={setup.controller} snapshot={snapshot} {...(fileContext ? { fileContext } : {})} />;
}

function renderComposer(setup = stubController(), fileContext: FileContext | null = windowContext) {
  render(<Harness setup={setup} {...(fileContext ? { fileContext } : {})} />);
  const box = screen.getByRole("textbox") as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(box, { target: { value: text, selectionStart: text.length, selectionEnd: text.length } });
  return { ...setup, box, type };
}

describe("mention queries", () => {
  it.each([
    ["see @rep", 8, { at: 4, query: "rep" }],
    ["@rep", 4, { at: 0, query: "rep" }],
    ["line\n@a b", 9, { at: 5, query: "a b" }],
    ["mail me@home", 12, null],
    ["@a@b", 4, null],
    ["@rep\nmore", 9, null],
    ["see @rep later", 8, { at: 4, query: "rep" }],
  ] as const)("%j with the caret at %i → %j", (text, caret, expected) => {
    expect(mentionQuery(text, caret)).toEqual(expected);
  });

  it("replaces the at sign and the query before the caret by a space", () => {
    expect(takeMention("see @rep now", 8, 4)).toEqual({ text: "see   now", caret: 5 });
  });
});

describe("the message box", () => {
  it("fetches mentions 180 ms after the last change; picking one leaves a space and a chip", async () => {
    vi.useFakeTimers();
    const setup = stubController();
    setup.mocks.mentions.mockResolvedValue([{ name: "reports", path: "/home/u/reports" }, { id: "c9", kind: "folder", name: "Reports 2025" }]);
    const { box, type, mocks } = renderComposer(setup);
    type("see @r");
    type("see @rep");
    expect(screen.getByText(texts().assistant.mentionLoading)).toBeTruthy();
    act(() => void vi.advanceTimersByTime(mentionDelayMs - 1));
    expect(mocks.mentions).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(mocks.mentions.mock.calls).toEqual([["rep"]]);
    const options = screen.getAllByRole("option");
    expect(options.map((one) => one.getAttribute("aria-selected"))).toEqual(["true", "false"]);
    // The arrows move the highlight round; Enter takes it.
    fireEvent.keyDown(box, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[1]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(box, { key: "ArrowDown" });
    box.setSelectionRange(8, 8);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(box.value).toBe("see  ");
    expect(screen.getAllByRole("button", { name: new RegExp(texts().assistant.removeContext) }).map((chip) => chip.textContent)).toEqual([
      "report.pdf×",
      "reports×",
    ]);
    expect(mocks.send).not.toHaveBeenCalled();
  });

  it("shows when nothing was found, and Escape closes the list", async () => {
    vi.useFakeTimers();
    const { box, type } = renderComposer();
    type("@zz");
    await act(async () => void vi.advanceTimersByTime(mentionDelayMs));
    expect(screen.getByText(texts().assistant.mentionEmpty)).toBeTruthy();
    fireEvent.keyDown(box, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("sends on Enter with the window's context less the removed chips; Shift+Enter and composing Enter do not", () => {
    const { box, type, mocks } = renderComposer();
    type("tidy this");
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(box, { key: "Enter", isComposing: true });
    fireEvent.keyDown(box, { key: "Enter", keyCode: 229 });
    expect(mocks.send).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: `${texts().assistant.removeContext}: report.pdf` }));
    fireEvent.keyDown(box, { key: "Enter" });
    expect(mocks.send).toHaveBeenCalledWith("tidy this", { folderId: "f1", folderName: "Work", inTrash: false, selectedItems: [] });
    // A sent message clears the chips' changes and keeps the focus in the box.
    expect(mocks.draftContext).toHaveBeenLastCalledWith(undefined, []);
    expect(document.activeElement).toBe(box);
  });

  it("names the cloud root Velun when the window gives no context", () => {
    const { box, type, mocks } = renderComposer(stubController(), null);
    type("hello");
    fireEvent.keyDown(box, { key: "Enter" });
    expect(mocks.send).toHaveBeenCalledWith("hello", { folderId: null, folderName: "Velun", inTrash: false, selectedItems: [] });
  });

  it.each([
    ["nothing waits", {}, () => texts().assistant.message],
    ["a plan waits", { busy: true, plan: { id: "p", items: [], resolve: () => {} } }, () => texts().assistant.correctionPlaceholder],
    ["a question waits", { busy: true, question: { action: { id: "q", name: "ask_user", input: {} } as never, resolve: () => {} } }, () => texts().assistant.answerPlaceholder],
  ])("reads its placeholder when %s", (_case, state, placeholder) => {
    const { box } = renderComposer(stubController(state));
    expect(box.placeholder).toBe(placeholder());
  });

  it("turns the send button into a stop button while busy, and is off until ready", () => {
    const setup = stubController({ ready: false });
    const { box, type, mocks, set } = renderComposer(setup);
    expect(box.disabled).toBe(true);
    act(() => set({ ready: true }));
    const sendButton = () => screen.getByRole("button", { name: texts().assistant.send }) as HTMLButtonElement;
    expect(sendButton().disabled).toBe(true);
    type("  ");
    expect(sendButton().disabled).toBe(true);
    act(() => set({ busy: true }));
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.stop }));
    expect(mocks.stop).toHaveBeenCalledTimes(1);
  });
});

describe("sentContext", () => {
  it("drops removed cloud items by id and local files by path", () => {
    const context: FileContext = { ...windowContext, localFiles: [{ name: "a.txt", path: "/home/u/a.txt" }, { name: "b.txt", path: "/home/u/b.txt" }] };
    expect(sentContext(context, ["i1", "/home/u/a.txt"])).toEqual({
      folderId: "f1",
      folderName: "Work",
      inTrash: false,
      selectedItems: [],
      localFiles: [{ name: "b.txt", path: "/home/u/b.txt" }],
    });
  });
});
