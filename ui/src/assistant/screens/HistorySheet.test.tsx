import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { expectTypeOf } from "vitest";
import { AssistantError } from "../errors";
import type { AssistantController } from "../controller/controller";
import type { Conversation } from "../controller/types";
import type { Message } from "../contract/messages";
import { HistorySheet } from "./HistorySheet";
import { AssistantSheet, type SheetController, type SheetSnapshot } from "./Sheets";
import { fakeSheetController } from "./testing/sheetController";

vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

// Wednesday 16 December 2026, 10:00 local time.
const now = () => new Date(2026, 11, 16, 10, 0).getTime();
const at = (day: number, hours: number, minutes = 0) => new Date(2026, 11, day, hours, minutes).getTime();

function conversation(id: string, title: string, updatedAt: number, extra: Partial<Conversation> = {}): Conversation {
  return { id, title, messages: [{ role: "user", content: `about ${title}` } as Message], quality: "standard", draft: "", createdAt: 0, updatedAt, ...extra };
}

const conversations = [
  conversation("night", "Night owl", at(16, 0, 30)),
  conversation("sunday", "Sunday chores", at(13, 18)),
  conversation("monday", "Monday plans", at(14, 9)),
  conversation("pinned", "Taxes", at(1, 9), { pinned: true }),
];

function actions() {
  return { select: vi.fn(), rename: vi.fn(), pin: vi.fn(), deleteConversation: vi.fn(async () => undefined) };
}

function history(extra: { workingIds?: string[]; current?: string } = {}) {
  const controller = actions();
  const view = render(
    <HistorySheet conversations={conversations} current={extra.current ?? "monday"} workingIds={extra.workingIds ?? []} controller={controller} now={now} />,
  );
  const buttons = () => Array.from(view.container.querySelectorAll<HTMLButtonElement>("button[data-conversation]"));
  return { ...view, controller, buttons };
}

describe("HistorySheet", () => {
  it("groups by local midnight and Monday: 00:30 today and last Sunday seen on Wednesday", () => {
    const { container } = history();
    const groups = Array.from(container.querySelectorAll(".assistant-history-group"), (group) => [
      group.querySelector("h3")!.textContent,
      Array.from(group.querySelectorAll(".assistant-history-title"), (title) => title.textContent),
    ]);
    expect(groups).toEqual([
      ["Today", ["Night owl"]],
      ["This week", ["Monday plans"]],
      ["Earlier", ["● Taxes", "Sunday chores"]],
    ]);
  });

  it("marks the current conversation, says how long ago and whether it works, and selects on click", () => {
    const { buttons, controller } = history({ workingIds: ["night"] });
    const night = buttons()[0]!;
    expect(night.textContent).toBe("Night owlabout Night owl9 hours ago · working");
    expect(buttons().filter((one) => one.getAttribute("aria-current") === "true").map((one) => one.textContent)).toEqual([
      expect.stringMatching(/^Monday plans/),
    ]);
    fireEvent.click(night);
    expect(controller.select).toHaveBeenCalledWith("night");
    const entry = night.closest("li")!;
    expect(within(entry as HTMLElement).getByRole("button", { name: "Delete conversation" })).toHaveProperty("disabled", true);
  });

  it("cycles the focus with the arrows and jumps with Home and End", () => {
    const { buttons } = history();
    const list = buttons();
    list[0]!.focus();
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press("ArrowUp");
    expect(document.activeElement).toBe(list[3]);
    press("ArrowDown");
    expect(document.activeElement).toBe(list[0]);
    press("ArrowDown");
    expect(document.activeElement).toBe(list[1]);
    press("End");
    expect(document.activeElement).toBe(list[3]);
    press("Home");
    expect(document.activeElement).toBe(list[0]);
  });

  it("renames inline (Escape cancels), pins, deletes and filters", () => {
    const { controller, container, buttons } = history();
    const first = buttons()[0]!.closest("li") as HTMLElement;
    fireEvent.click(within(first).getByRole("button", { name: "Rename" }));
    const field = screen.getByRole<HTMLInputElement>("textbox", { name: "Conversation title" });
    expect(field.maxLength).toBe(100);
    // Home stays in the field instead of moving the focus.
    fireEvent.keyDown(field, { key: "Home" });
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Conversation title" })).toBeNull();
    fireEvent.click(within(first).getByRole("button", { name: "Rename" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Conversation title" }), { target: { value: "Late night" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(controller.rename).toHaveBeenCalledWith("night", "Late night");
    fireEvent.click(within(first).getByRole("button", { name: "Pin" }));
    expect(controller.pin).toHaveBeenCalledWith("night");
    fireEvent.click(within(first).getByRole("button", { name: "Delete conversation" }));
    expect(controller.deleteConversation).toHaveBeenCalledWith("night");

    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations" }), { target: { value: "sunday" } });
    expect(buttons()).toHaveLength(1);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations" }), { target: { value: "zzz" } });
    expect(container.textContent).toContain("No conversations.");
  });
});

function snapshot(extra: Partial<SheetSnapshot> = {}): SheetSnapshot {
  return {
    view: "options",
    error: null,
    busy: false,
    conversations,
    current: "night",
    workingIds: [],
    completed: [],
    archivedChanges: [],
    journal: [],
    journalReady: true,
    roots: [],
    contentRoots: [],
    suggestions: [],
    ...extra,
  };
}

describe("AssistantSheet", () => {
  it("takes the controller as it is", () => {
    expectTypeOf<AssistantController>().toExtend<SheetController>();
  });

  it("shows nothing over the chat, and each view under its heading with a way back", () => {
    const controller = fakeSheetController();
    const { container, rerender } = render(<AssistantSheet snapshot={snapshot({ view: "chat" })} controller={controller} />);
    expect(container.innerHTML).toBe("");
    rerender(<AssistantSheet snapshot={snapshot()} controller={controller} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Conversation options");
    fireEvent.click(screen.getByRole("button", { name: "File access" }));
    expect(controller.show).toHaveBeenCalledWith("access");
    fireEvent.click(screen.getByRole("button", { name: "Change history" }));
    expect(controller.show).toHaveBeenCalledWith("changes");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(controller.show).toHaveBeenLastCalledWith("chat");
    rerender(<AssistantSheet snapshot={snapshot({ view: "history" })} controller={controller} now={now} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("History");
    expect(screen.getAllByRole("button", { name: /Night owl/ })).toHaveLength(1);
  });

  it("shows a stop as a status and any other error as an alert", () => {
    const controller = fakeSheetController();
    const { rerender } = render(<AssistantSheet snapshot={snapshot({ error: new AssistantError("assistant_stopped") })} controller={controller} />);
    expect(screen.getByRole("status")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    rerender(<AssistantSheet snapshot={snapshot({ error: new AssistantError("file_io") })} controller={controller} />);
    expect(screen.getByRole("alert")).toBeTruthy();
  });
});
