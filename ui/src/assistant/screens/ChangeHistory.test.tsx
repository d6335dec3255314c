import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ChangeTask, ExecutedPlan, JournalEntry } from "../history/changes";
import { changeTasks } from "../history/changes";
import type { PlanItemLike } from "../history/resultRows";
import { toolResult } from "../loop/results";
import { ChangeHistory, type ChangeActions } from "./ChangeHistory";

vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

const home = "/home/ala";
const item = (id: string, name: string, label: string, extra: Partial<PlanItemLike> = {}): PlanItemLike => ({
  action: { id, name, input: {} },
  label,
  destination: "",
  size: 10,
  ...extra,
});

// An upload of two Desktop files and the trash of one original.
const tidy: ExecutedPlan = {
  id: "p1",
  taskId: "task-tidy",
  taskTitle: "Tidy the Desktop",
  createdAt: new Date(2026, 11, 14, 9, 5).getTime(),
  items: [item("u", "upload", `${home}/Desktop/a.txt`), item("t", "trash_local", `${home}/Desktop/a.txt`)],
  results: [
    toolResult("u", { uploaded: [{ path: `${home}/Desktop/a.txt`, fileId: "fa", folderId: "arch", size: 10 }] }),
    toolResult("t", "Skipped: the user did not approve this change."),
  ],
  journal: [],
};
const moved: ExecutedPlan = {
  id: "p2",
  taskId: "task-move",
  taskTitle: "Sort downloads",
  createdAt: new Date(2026, 11, 15, 9, 5).getTime(),
  items: [item("m", "move_local", `${home}/Downloads/x.pdf`)],
  results: [toolResult("m", { moved: "x.pdf" })],
  journal: ["j1"],
};
const undone: ExecutedPlan = { ...moved, id: "p3", taskId: "task-old", taskTitle: "Old rename", createdAt: 1, journal: ["j0"], undoneAt: 5 };

const journal: JournalEntry[] = [
  { id: "j0", from: `${home}/Documents/a`, to: `${home}/Documents/b`, createdAt: 1 },
  { id: "j1", from: `${home}/Downloads/x.pdf`, to: `${home}/Documents/x.pdf`, createdAt: 2 },
  { id: "loose-1", from: `${home}/Desktop/one.txt`, to: `${home}/Desktop/Old/one.txt`, createdAt: 3 },
  { id: "loose-2", from: `${home}/Desktop/two.txt`, to: `${home}/Desktop/Old/two.txt`, createdAt: 4 },
];

function changes(plans: ExecutedPlan[], extra: { busy?: boolean; journalReady?: boolean; journal?: JournalEntry[]; undoable?: string[] } = {}) {
  const controller: ChangeActions = {
    getChangeTasks: () => changeTasks([{ plans }]),
    canUndoTask: (task: ChangeTask) => (extra.undoable ?? []).includes(task.id),
    restorePlan: vi.fn(),
    undo: vi.fn(async () => 1),
  };
  const view = render(
    <ChangeHistory plans={plans} journal={extra.journal ?? journal} journalReady={extra.journalReady ?? true} busy={extra.busy ?? false} controller={controller} />,
  );
  return { ...view, controller };
}

describe("ChangeHistory", () => {
  it("says so when there is nothing at all", () => {
    const { container } = changes([], { journal: [] });
    expect(container.textContent).toContain("Undo restores moves and names.");
    expect(container.textContent).toContain("No changes yet.");
  });

  it("lists tasks newest first with their summary, undo state and the undo of the whole task", () => {
    const { container, controller } = changes([tidy, moved, undone], { undoable: ["task-move"] });
    const tasks = Array.from(container.querySelectorAll(".assistant-change-title"), (title) => title.textContent);
    expect(tasks).toEqual(["Sort downloads", "Tidy the Desktop", "Old rename"]);
    const rows = container.querySelectorAll(".assistant-change");
    expect(rows[1]!.textContent).toContain("Desktop → Velun · Done: 1 file · Skipped: 1 file");
    expect(rows[2]!.textContent).toContain("Already undone");
    const undoButtons = screen.getAllByRole("button", { name: "Undo this plan" });
    // The journalled move and the newest loose entry; the tidy journalled and trashed nothing.
    expect(undoButtons).toHaveLength(2);
    expect(undoButtons[0]).toHaveProperty("disabled", false);
    fireEvent.click(undoButtons[0]!);
    expect(controller.restorePlan).toHaveBeenCalledWith(expect.objectContaining({ id: "task-move" }));
  });

  it("lists the changes outside any plan newest first; only the newest of the journal is undone alone", () => {
    const { container, controller } = changes([moved, undone]);
    const loose = Array.from(container.querySelectorAll(".assistant-change"))
      .slice(2)
      .map((row) => row.querySelector("p")!.textContent);
    expect(loose).toEqual(["Desktop/two.txt → Desktop/Old/two.txt", "Desktop/one.txt → Desktop/Old/one.txt"]);
    const buttons = Array.from(container.querySelectorAll(".assistant-change")).map((row) => row.querySelector("button")?.textContent ?? null);
    expect(buttons).toEqual(["Undo this plan", null, "Undo this plan", null]);
    fireEvent.click(container.querySelectorAll(".assistant-change")[2]!.querySelector("button")!);
    expect(controller.undo).toHaveBeenCalledWith(["loose-2"]);
  });

  it.each([
    ["busy", { busy: true }],
    ["the journal is not read yet", { journalReady: false }],
  ])("disables every undo while %s", (_, state) => {
    changes([moved], { undoable: ["task-move"], ...state });
    for (const button of screen.getAllByRole("button", { name: "Undo this plan" })) expect(button).toHaveProperty("disabled", true);
  });
});
