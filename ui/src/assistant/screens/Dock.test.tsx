import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { clampPanelState } from "../../desktop/windowState/useAssistantPanel";
import { catalogue } from "../../i18n";
import { stubController } from "./ChatTesting";
import type { FileContext } from "./chatContext";
import { CommandBar } from "./CommandBar";
import { Dock, type DockProps, type PanelState } from "./Dock";
import { dropTarget } from "./dropTarget";

vi.setConfig({ testTimeout: 30_000 });

const texts = () => catalogue();

beforeAll(() => {
  Element.prototype.scrollIntoView ??= () => {};
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
});
afterEach(cleanup);

const context: FileContext = { folderId: "f1", folderName: "Work", inTrash: false, selectedItems: [{ id: "i1", name: "a.pdf", kind: "file" }] };

// The dock with the window's panel state, which keeps the width in 320..640.
function renderDock(initial: PanelState = { open: true, width: 400 }, extra: Partial<DockProps> = {}, setup = stubController()) {
  const handlers = { onPrompt: vi.fn(), onDropFiles: vi.fn(), onPanel: vi.fn() };
  function Window() {
    const [panel, setPanel] = useState(initial);
    return (
      <Dock
        controller={setup.controller}
        panel={panel}
        onPanel={(next) => {
          handlers.onPanel(next);
          setPanel(clampPanelState(next));
        }}
        fileContext={context}
        onPrompt={handlers.onPrompt}
        onDropFiles={handlers.onDropFiles}
        dropActive={false}
        {...extra}
      />
    );
  }
  render(<Window />);
  return { ...setup, ...handlers, dock: document.querySelector("aside")! };
}

describe("the dock", () => {
  it.each([
    [400, "End", 640, 640],
    [640, "ArrowLeft", 660, 640],
    [400, "ArrowLeft", 420, 420],
    [400, "ArrowRight", 380, 380],
    [330, "ArrowRight", 310, 320],
    [500, "Home", 320, 320],
  ])("at %i px, %s asks for %i and the panel holds %i", (width, key, asked, held) => {
    const { onPanel } = renderDock({ open: true, width });
    const separator = screen.getByRole("separator");
    fireEvent.keyDown(separator, { key });
    expect(onPanel).toHaveBeenLastCalledWith({ open: true, width: asked });
    expect(separator.getAttribute("aria-valuenow")).toBe(String(held));
    expect([separator.getAttribute("aria-valuemin"), separator.getAttribute("aria-valuemax")]).toEqual(["320", "640"]);
  });

  it("widens by the distance the pointer moves to the left", () => {
    const { onPanel } = renderDock({ open: true, width: 400 });
    const separator = screen.getByRole("separator");
    fireEvent.pointerDown(separator, { clientX: 1000, pointerId: 1 });
    fireEvent.pointerMove(separator, { clientX: 950, pointerId: 1 });
    expect(onPanel).toHaveBeenLastCalledWith({ open: true, width: 450 });
    fireEvent.pointerUp(separator, { pointerId: 1 });
    fireEvent.pointerMove(separator, { clientX: 900, pointerId: 1 });
    expect(onPanel).toHaveBeenCalledTimes(1);
  });

  it("passes dropped files' names and sizes on, shows the drop notes meanwhile, and uploads nothing", () => {
    const { dock, onDropFiles, mocks } = renderDock();
    expect(dock.hasAttribute("data-assistant-drop")).toBe(true);
    const files = [new File(["abc"], "a.txt"), new File(["hello"], "b.pdf")];
    fireEvent.dragOver(dock, { dataTransfer: { files: [] } });
    expect(dock.className).toContain("drop-active");
    expect(screen.getByText(texts().assistant.dropConversation)).toBeTruthy();
    expect(screen.getByText(texts().assistant.dropPrivacy)).toBeTruthy();
    const dropped = fireEvent.drop(dock, { dataTransfer: { files } });
    expect(dropped).toBe(false);
    expect(onDropFiles).toHaveBeenCalledWith([
      { name: "a.txt", size: 3 },
      { name: "b.pdf", size: 5 },
    ]);
    expect(dock.className).not.toContain("drop-active");
    expect(mocks.send).not.toHaveBeenCalled();
  });

  it("collapses to a one-line prompt that hands its text to the command bar", () => {
    const setup = stubController();
    const { dock, onPrompt, mocks } = renderDock({ open: false, width: 400 }, {}, setup);
    expect(dock.className).toContain("collapsed");
    expect(screen.queryByRole("separator")).toBeNull();
    const line = screen.getByRole("textbox", { name: texts().assistant.message });
    fireEvent.change(line, { target: { value: "sort my photos" } });
    fireEvent.keyDown(line, { key: "Enter", isComposing: true });
    fireEvent.submit(line.closest("form")!);
    expect(onPrompt).toHaveBeenCalledWith("sort my photos", context);
    expect(mocks.draft).toHaveBeenLastCalledWith("");
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+K" }));
    expect(onPrompt).toHaveBeenLastCalledWith("", context);
    // While busy nothing is handed on, and the status says why.
    act(() => setup.set({ busy: true, plan: { id: "p", items: [], resolve: () => {} } }));
    fireEvent.change(line, { target: { value: "more" } });
    fireEvent.submit(line.closest("form")!);
    expect(onPrompt).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("status").textContent).toBe(texts().assistant.planQuestion);
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.expand }));
    expect(dock.className).toContain("expanded");
  });

  it("shows the header actions when open, with the new conversation's Linux key hint", () => {
    const { mocks, set } = renderDock();
    const newChat = screen.getByRole("button", { name: texts().assistant.newChat });
    expect(newChat.title).toBe("Ctrl+Shift+O");
    fireEvent.click(newChat);
    expect(mocks.newConversation).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.history }));
    expect(mocks.show).toHaveBeenLastCalledWith("history");
    act(() => set({ view: "history" }));
    expect(screen.getByRole("button", { name: texts().assistant.history }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.history }));
    expect(mocks.show).toHaveBeenLastCalledWith("chat");
  });

  it("shows a sheet in the chat's place, from the given renderer", () => {
    const setup = stubController({ view: "access" });
    renderDock(undefined, { renderSheet: (view, close) => <button onClick={close}>sheet {view}</button> }, setup);
    expect(screen.queryByRole("textbox", { name: texts().assistant.message })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "sheet access" }));
    expect(setup.mocks.show).toHaveBeenCalledWith("chat");
  });

  it("renames the conversation from its title; Escape cancels", () => {
    const { mocks } = renderDock();
    fireEvent.click(screen.getByRole("button", { name: "Tidy the desktop" }));
    const field = screen.getByRole("textbox", { name: texts().assistant.titleLabel });
    fireEvent.change(field, { target: { value: "Photos" } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(mocks.rename).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Tidy the desktop" }));
    fireEvent.change(screen.getByRole("textbox", { name: texts().assistant.titleLabel }), { target: { value: "Photos" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: texts().assistant.titleLabel }), { key: "Enter" });
    expect(mocks.rename).toHaveBeenCalledWith("c1", "Photos");
  });
});

describe("dropTarget", () => {
  it("finds the dock, the file list or a folder row above an element, else nothing", () => {
    document.body.innerHTML = `
      <aside data-assistant-drop><p id="in-dock">x</p></aside>
      <div class="files"><span id="in-list">x</span></div>
      <nav><a data-folder-id="f1"><span id="on-folder">x</span></a><span id="elsewhere">x</span></nav>`;
    const at = (id: string) => dropTarget(document.getElementById(id));
    expect([at("in-dock"), at("in-list"), at("on-folder"), at("elsewhere"), dropTarget(null)]).toEqual(["assistant", "files", "files", null, null]);
  });
});

describe("the command bar", () => {
  function renderBar(state = {}, initial = "") {
    const setup = stubController(state);
    const handlers = { onClose: vi.fn(), onSubmit: vi.fn() };
    const view = render(<CommandBar controller={setup.controller} context={context} initial={initial} {...handlers} />);
    return { ...setup, ...handlers, ...view, input: screen.getByRole("textbox") as HTMLInputElement };
  }

  it("opens modally with the focus in its input and the context line", () => {
    const { input } = renderBar({}, "Organize selected items");
    const dialog = document.querySelector("dialog.command-bar") as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(dialog.getAttribute("aria-label")).toBe(texts().assistant.commandTitle);
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe("Organize selected items");
    expect(document.querySelector(".command-bar-context")!.textContent).toBe(`Work · ${texts().assistant.contextCount(1)} · a.pdf`);
  });

  it("submits the trimmed text on Enter, not while composing, and closes on Escape", () => {
    const { input, onSubmit, onClose } = renderBar();
    fireEvent.change(input, { target: { value: "  find invoices  " } });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.submit(input.closest("form")!);
    expect(onSubmit).toHaveBeenCalledWith("find invoices", context);
    fireEvent.keyDown(input, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["busy", { busy: true }, () => texts().assistant.pending],
    ["not ready", { ready: false }, () => texts().assistant.working],
    ["ready", {}, () => texts().assistant.commandHint],
  ])("reads its footer while %s and sends only when ready", (_case, state, footer) => {
    const { input, onSubmit } = renderBar(state);
    expect(screen.getByText(footer())).toBeTruthy();
    fireEvent.change(input, { target: { value: "hello" } });
    const send = screen.getByRole("button", { name: texts().assistant.send }) as HTMLButtonElement;
    fireEvent.submit(input.closest("form")!);
    const ready = Object.keys(state).length === 0;
    expect(send.disabled).toBe(!ready);
    expect(onSubmit).toHaveBeenCalledTimes(ready ? 1 : 0);
  });

  it("gives the focus back to its opener, or to the first selected row when the opener has gone", () => {
    document.body.innerHTML = "";
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const first = renderBar();
    first.unmount();
    expect(document.activeElement).toBe(opener);
    // The selected row was rendered again meanwhile: its new element takes the focus.
    opener.focus();
    const second = renderBar();
    opener.remove();
    const row = document.createElement("div");
    row.id = "row-i1";
    row.tabIndex = -1;
    document.body.append(row);
    second.unmount();
    expect(document.activeElement).toBe(row);
  });
});
