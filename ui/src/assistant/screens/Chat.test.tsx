import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { catalogue, errorText, formatTime } from "../../i18n";
import { escapeInvisible } from "../../kit/safeText";
import { AssistantError } from "../errors";
import { toolResult } from "../loop/results";
import type { ToolCall } from "../contract/tools";
import { Chat } from "./Chat";
import { assistantText, calls, conversation, executed, item, results, stubController, user } from "./ChatTesting";

vi.setConfig({ testTimeout: 30_000 });

const texts = () => catalogue();

beforeAll(() => {
  Element.prototype.scrollIntoView ??= () => {};
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderChat(setup = stubController()) {
  const view = render(<Chat controller={setup.controller} />);
  return { ...view, ...setup };
}

const withMessages = (...messages: Parameters<typeof conversation>[0][]) => ({ conversations: [conversation(Object.assign({}, ...messages))] });

describe("the conversation", () => {
  it("shows the empty state with the granted folders", () => {
    renderChat(stubController({ roots: ["/home/u/Desktop", "/srv/photos"] }));
    expect(screen.getByText(texts().assistant.emptyTitle)).toBeTruthy();
    expect(screen.getByText(texts().assistant.accessGranted("Desktop, /srv/photos"))).toBeTruthy();
  });

  it("hides a restating answer behind its receipt and keeps one that asks", () => {
    const plan = executed([item("t1", "move_local")], [toolResult("t1", { moved: 3 })]);
    const round = [calls(["t1", "move_local"]), results(toolResult("t1", { moved: 3 }))];
    renderChat(
      stubController(
        withMessages({
          messages: [user("move the photos"), ...round, assistantText("I moved 3 photos."), user("and again"), ...round, assistantText("Moved. Rename them too?")],
          completed: [plan],
        }),
      ),
    );
    expect(screen.queryByText("I moved 3 photos.")).toBeNull();
    expect(screen.getByText("Moved. Rename them too?")).toBeTruthy();
    expect(document.querySelectorAll(".assistant-receipt")).toHaveLength(1);
  });

  it("opens a receipt's cloud folder in the window with the uploaded item selected", () => {
    const result = toolResult("u1", { targets: [{ name: "a.txt", itemId: "fa", folderId: "arch" }] });
    const setup = stubController(
      withMessages({ messages: [user("back up a.txt"), calls(["u1", "upload"]), results(result)], completed: [executed([item("u1", "upload")], [result])] }),
    );
    renderChat(setup);
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.openVelun }));
    expect(setup.mocks.openCloud).toHaveBeenCalledWith("arch", "fa");
  });

  it("shows the search hits the last answer names once the run ends, and opens one", () => {
    const found = toolResult("s1", [{ type: "file", path: "Work", file: { id: "c1", name: "Budget.xlsx", folderId: "f9" } }]);
    const setup = stubController({
      ...withMessages({ messages: [user("find the budget"), calls(["s1", "search_cloud"]), results(found), assistantText("Budget.xlsx is in Work.")] }),
      busy: true,
    });
    renderChat(setup);
    expect(document.querySelector(".assistant-search-hit")).toBeNull();
    act(() => setup.set({ busy: false }));
    expect(document.querySelectorAll(".assistant-search-hit")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.searchOpen }));
    expect(setup.mocks.openSearchHit).toHaveBeenCalledWith({ id: "c1", kind: "file", folderId: "f9" });
  });

  it("offers regenerate only on the last answer while nothing runs", () => {
    const setup = stubController(withMessages({ messages: [user("hi"), assistantText("Hello.")] }));
    renderChat(setup);
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.retryAnswer }));
    expect(setup.mocks.regenerate).toHaveBeenCalledTimes(1);
    act(() => setup.set({ busy: true }));
    expect(screen.queryByRole("button", { name: texts().assistant.retryAnswer })).toBeNull();
  });

  it("streams a reply to its end, also where scrolling returns a promise, and keeps the earlier answers", () => {
    const scroll = vi.spyOn(Element.prototype, "scrollIntoView").mockImplementation(() => Promise.resolve() as never);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const setup = stubController({ ...withMessages({ messages: [user("hi"), assistantText("Hello.")] }), busy: true });
      renderChat(setup);
      const earlier = screen.getByText("Hello.");
      for (const text of ["Sorting", "Sorting the photos", "Sorting the photos by year"]) act(() => setup.set({ text }));
      expect(document.querySelector(".assistant-streaming")?.textContent).toBe("Sorting the photos by year");
      expect(screen.getByText("Hello.")).toBe(earlier);
      expect(scroll.mock.calls.length).toBeGreaterThanOrEqual(3);
      expect(errors).not.toHaveBeenCalled();
    } finally {
      scroll.mockRestore();
      errors.mockRestore();
    }
  });

  it("copies an answer through the web view's clipboard and reports a failure", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const setup = stubController(withMessages({ messages: [user("hi"), assistantText("Zażółć gęślą jaźń.")] }));
    renderChat(setup);
    const copy = screen.getByRole("button", { name: texts().common.copy });
    await act(async () => void fireEvent.click(copy));
    expect(writeText).toHaveBeenCalledWith("Zażółć gęślą jaźń.");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: texts().common.copied })));
    expect(setup.mocks.reportError).toHaveBeenCalledWith(expect.any(Error));
  });

  it("shows the approval card for a waiting plan, unless every item already has a result", () => {
    const plan = { id: "p1", items: [item("t1", "rename_local")], resolve: vi.fn() };
    const setup = stubController({ busy: true, plan });
    renderChat(setup);
    expect(document.querySelector(".assistant-busy")).toBeNull();
    expect(screen.getByRole("button", { name: texts().assistant.approve })).toBeTruthy();
    act(() => setup.set({ completed: [executed([item("t1", "rename_local")], [toolResult("t1", {})])] }));
    expect(screen.queryByRole("button", { name: texts().assistant.approve })).toBeNull();
  });

  it("shows the busy line while the run works with nothing else to show", () => {
    const setup = stubController({ busy: true, preparingCount: 2 });
    renderChat(setup);
    expect(screen.getByRole("status").textContent).toContain(texts().assistant.preparingFiles(2, 2));
    act(() => setup.set({ preparingCount: 0 }));
    expect(screen.getByRole("status").textContent).toContain(texts().assistant.working);
  });

  it("waits for another conversation's disk turn with a way to it and to stop it", () => {
    const setup = stubController({ busy: true, queued: true, waitingFor: { id: "c2", title: "Clean downloads" } });
    renderChat(setup);
    expect(screen.getByText(texts().assistant.waitingForConversation("Clean downloads"))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.goToWaitingConversation }));
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.stopOtherPlan }));
    expect(setup.mocks.select).toHaveBeenCalledWith("c2");
    expect(setup.mocks.stop).toHaveBeenCalledWith("c2");
  });
});

describe("the focus", () => {
  it("goes to the message box when the chat shows or the conversation changes, not when the first one appears", () => {
    const setup = stubController({ current: null });
    renderChat(setup);
    const box = screen.getByRole("textbox");
    act(() => setup.set({ current: "c1" }));
    expect(document.activeElement).not.toBe(box);
    act(() => setup.set({ conversations: [conversation(), conversation({ id: "c2" })], current: "c2" }));
    expect(document.activeElement).toBe(box);
    cleanup();
    renderChat(stubController());
    expect(document.activeElement).toBe(screen.getByRole("textbox"));
  });
});

describe("the waiting cards", () => {
  it("leaves only Not now usable while another conversation works", () => {
    const setup = stubController({
      busy: true,
      workingIds: ["c1", "c2"],
      conversations: [conversation(), conversation({ id: "c2", title: "Clean downloads" })],
      accessRequest: { id: "call-1", place: "folder", path: "/home/u/Photos", resolve: vi.fn() },
    });
    renderChat(setup);
    expect(screen.getByRole("heading", { name: "Photos" })).toBeTruthy();
    expect(screen.getByText(texts().assistant.accessWaitForConversation("Clean downloads"))).toBeTruthy();
    expect((screen.getByRole("button", { name: texts().assistant.accessAllow }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: texts().assistantFolderAccess.pick }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.accessDecline }));
    expect(setup.mocks.resolveAccess).toHaveBeenCalledWith("call-1", false);
  });

  it("grants with the content consent when ticked, and offers no consent for the whole computer", () => {
    const setup = stubController({ busy: true, workingIds: ["c1"], accessRequest: { id: "call-1", place: "documents", resolve: vi.fn() } });
    renderChat(setup);
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: texts().assistant.accessAllow }));
    expect(setup.mocks.resolveAccess).toHaveBeenCalledWith("call-1", true, false, true);
    act(() => setup.set({ accessRequest: { id: "call-2", place: "whole_mac", resolve: vi.fn() } }));
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.getByText(texts().assistant.wholeMacExplanation)).toBeTruthy();
  });

  it("declines a card with Change something and puts the focus into the message box", () => {
    const plan = { id: "p1", items: [item("t1", "rename_local")], resolve: vi.fn() };
    const setup = stubController({ busy: true, plan });
    renderChat(setup);
    const change = screen.getByRole("button", { name: texts().assistant.changeSomething });
    change.focus();
    fireEvent.click(change);
    expect(setup.mocks.cancelPlan).toHaveBeenCalledWith("p1");
    expect(document.activeElement).toBe(screen.getByRole("textbox"));
  });

  it("offers another destination on a card that uploads to one folder, and asks the plan's own re-preparation for it", async () => {
    const upload = (id: string) => ({ ...item(id, "upload"), destination: "Velun › Archive" });
    const changeUploadDestination = vi.fn(async () => true);
    renderChat(stubController({ busy: true, plan: { id: "p1", items: [upload("u1"), upload("u2")], resolve: vi.fn(), changeUploadDestination } }));
    fireEvent.click(screen.getByRole("button", { name: texts().round2bResults.changeDestination }));
    fireEvent.change(screen.getByRole("textbox", { name: texts().round2bResults.destination }), { target: { value: "Taxes" } });
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: texts().round2bResults.applyDestination })));
    expect(changeUploadDestination).toHaveBeenCalledWith("Taxes");
  });

  it("answers a question with one of its option lines", () => {
    const action = { id: "q", name: "ask_user", input: { question: "Which folder?", options: "Photos\n\n Music " } } as unknown as ToolCall;
    const setup = stubController({ busy: true, question: { action, resolve: vi.fn() } });
    renderChat(setup);
    const card = screen.getByRole("heading", { name: "Which folder?" }).parentElement!;
    expect(within(card).getAllByRole("button").map((button) => button.textContent)).toEqual(["Photos", "Music"]);
    fireEvent.click(within(card).getByRole("button", { name: "Music" }));
    expect(setup.mocks.answer).toHaveBeenCalledWith("Music");
  });
});

describe("model text on the waiting cards", () => {
  const rlo = "\u202E";
  const shown = escapeInvisible(rlo);

  it("shows a question and its options with invisible characters made visible, and answers with the option as given", () => {
    const options = `Zdj${rlo}cia\nMuz\u200Byka`;
    const action = { id: "q", name: "ask_user", input: { question: `Który${rlo} folder?`, options } } as unknown as ToolCall;
    const setup = stubController({ busy: true, question: { action, resolve: vi.fn() } });
    const { container } = renderChat(setup);
    const card = container.querySelector<HTMLElement>(".assistant-question")!;
    expect(card.textContent).not.toMatch(/[\u202E\u200B]/);
    expect(within(card).getByRole("heading").textContent).toBe(`Który${shown} folder?`);
    fireEvent.click(within(card).getByRole("button", { name: `Zdj${shown}cia` }));
    expect(setup.mocks.answer).toHaveBeenCalledWith(`Zdj${rlo}cia`);
  });

  it("shows the path and title of an access request with invisible characters made visible", () => {
    const path = `/home/u/Raporty${rlo}fdp.exe`;
    const setup = stubController({ busy: true, accessRequest: { id: "call-1", place: "folder", path, resolve: vi.fn() } });
    const { container } = renderChat(setup);
    const card = container.querySelector<HTMLElement>(".assistant-access-card")!;
    expect(card.textContent).not.toContain(rlo);
    expect(card.getAttribute("aria-label")).not.toContain(rlo);
    expect(within(card).getByRole("heading").textContent).toBe(`Raporty${shown}fdp.exe`);
    expect(card.textContent).toContain(`/home/u/Raporty${shown}fdp.exe`);
  });
});

describe("error bubbles", () => {
  const lastIsUser = withMessages({ messages: [user("tidy")] });

  it("enables Retry by itself at retryAt, not before", () => {
    vi.useFakeTimers({ now: new Date(2026, 4, 4, 13, 0) });
    const retryAt = new Date(2026, 4, 4, 14, 5).getTime();
    const setup = stubController({ ...lastIsUser, error: new AssistantError("ai_rate_limited", retryAt, 429) });
    renderChat(setup);
    const retry = () => screen.getByRole("button", { name: texts().common.retry }) as HTMLButtonElement;
    expect(screen.getByText(`${texts().assistant.retryAfter} ${formatTime(retryAt)}`)).toBeTruthy();
    expect(retry().disabled).toBe(true);
    act(() => void vi.advanceTimersByTime(retryAt - Date.now() - 1));
    expect(retry().disabled).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(retry().disabled).toBe(false);
    fireEvent.click(retry());
    expect(setup.mocks.retry).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["assistant_response_truncated", true, texts().assistantRecovery.truncated, texts().assistantRecovery.finish],
    ["assistant_response_truncated", false, texts().assistantRecovery.truncated, texts().common.retry],
    ["invalid_response", true, errorText("invalid_response"), texts().assistantRecovery.finish],
    ["ai_rate_limited", true, errorText("ai_rate_limited"), texts().common.retry],
  ])("%s (plan executed: %s) reads its text and offers %s", (code, planDone, message, button) => {
    const completed = planDone ? [executed([item("t1", "move_local")], [toolResult("t1", {})])] : [];
    renderChat(stubController({ ...lastIsUser, completed, error: new AssistantError(code) }));
    const bubble = screen.getByRole("alert");
    expect(bubble.textContent).toContain(message);
    expect(within(bubble).getByRole("button").textContent).toBe(button);
  });

  it.each([
    ["assistant_content_policy_corrupt", () => texts().assistantContentRecovery.repair, "repairContentProtection"],
    ["assistant_journal_corrupt", () => texts().assistant.recoverProtection, "recoverProtection"],
  ] as const)("%s offers its recovery instead of Retry", (code, label, operation) => {
    const setup = stubController({ ...lastIsUser, error: new AssistantError(code) });
    renderChat(setup);
    const bubble = screen.getByRole("alert");
    expect(within(bubble).getAllByRole("button").map((one) => one.textContent)).toEqual([label()]);
    fireEvent.click(within(bubble).getByRole("button"));
    expect(setup.mocks[operation]).toHaveBeenCalledTimes(1);
  });

  it("shows a stop quietly and not twice when the stop marker is the last answer", () => {
    const stopped = new AssistantError("assistant_stopped");
    const setup = stubController({ ...lastIsUser, error: stopped });
    renderChat(setup);
    expect(screen.getByRole("status").className).toContain("assistant-stopped");
    expect(screen.queryByRole("button", { name: texts().common.retry })).toBeNull();
    act(() => setup.set(withMessages({ messages: [user("tidy"), assistantText(errorText("assistant_stopped"))] })));
    expect(screen.getAllByText(errorText("assistant_stopped"))).toHaveLength(1);
  });

  it("reports a full history apart from the run's error", () => {
    renderChat(stubController({ persistenceError: "assistant_history_full" }));
    expect(screen.getByRole("alert").textContent).toBe(texts().assistantRecovery.historyFull);
  });
});
