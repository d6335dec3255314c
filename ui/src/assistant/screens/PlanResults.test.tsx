import { fireEvent, render, screen } from "@testing-library/react";
import type { ExecutedPlanRecord } from "../controller/types";
import type { PreparedItem } from "../loop/plan";
import { toolResult } from "../loop/results";
import { PlanResults, receiptOf, type PlanResultsProps } from "./PlanResults";

vi.setConfig({ testTimeout: 30_000 });

const home = "/home/ala";

function item(id: string, name: string, label: string, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input: {} } as PreparedItem["action"], label, destination: "", size: 100, verified: false, snapshot: null, ...extra };
}

function plan(items: PreparedItem[], results: ExecutedPlanRecord["results"], extra: Partial<ExecutedPlanRecord> = {}): ExecutedPlanRecord {
  return { id: "p", taskId: "t", taskTitle: "Tidy", createdAt: 0, items, results, journal: [], ...extra };
}

function receipt(record: ExecutedPlanRecord, extra: Partial<PlanResultsProps> = {}) {
  const handlers = { onUndo: vi.fn(), onOpenTrash: vi.fn(), onReveal: vi.fn() };
  const view = render(
    <PlanResults plan={record} busy={false} canUndo restoresFromCloud={false} hasJournal={false} {...handlers} {...extra} />,
  );
  return { ...view, ...handlers };
}

// Upload of the Desktop's old files and the trash of their originals.
const tidy = plan(
  [
    item("u", "upload", `${home}/Desktop/Old`, { destination: "Archive", children: [{ id: "k1", label: `${home}/Desktop/Old/a.txt`, size: 10 }] }),
    item("t", "trash_local", `${home}/Desktop/Old/a.txt`, { size: 4096 }),
  ],
  [
    toolResult("u", { uploaded: [{ path: `${home}/Desktop/Old/a.txt`, size: 10 }, { path: `${home}/Desktop/Old/b.txt` }], notVerified: [`${home}/Desktop/Old/c.txt`] }),
    toolResult("t", { trashed: "a.txt" }),
  ],
  { spaceBefore: 1_000_000_000, spaceAfter: 2_000_000_000, keptFiles: ["x", "y", "z"], keptFolder: "Desktop" },
);

describe("receiptOf", () => {
  it.each([
    ["a text beginning Skipped: counts as skipped", plan([item("m", "move_local", "/a")], [toolResult("m", "Skipped: already there")]), "finished", { done: 0, skipped: 1 }],
    ["a cancelled plan", plan([item("m", "move_local", "/a")], [toolResult("m", "Skipped because the plan was stopped.")], { cancelled: true }), "cancelled", { skipped: 1 }],
    ["a stopped plan", plan([item("m", "move_local", "/a")], [toolResult("m", "Skipped because the plan was stopped.")]), "stopped", { skipped: 1 }],
    ["an upload without records", plan([item("u", "upload", "/a")], [toolResult("u", "queued")]), "pending", { pending: 1 }],
    ["two uploaded and one not verified", tidy, "executed", { done: 3, failed: 1 }],
  ] as const)("%s", (_, record, status, counts) => {
    const result = receiptOf(record);
    expect(result.status).toBe(status);
    expect(result.counts).toMatchObject(counts);
  });
});

describe("PlanResults", () => {
  it("reads the upload line, the notes and the actions of a tidy", () => {
    const { container, onOpenTrash, onReveal, onUndo } = receipt(tidy);
    const line = container.querySelector(".assistant-receipt-line")!;
    expect(line.textContent).toBe("Uploaded 2 files to the “Archive” folder");
    const notes = Array.from(container.querySelectorAll(".assistant-receipt-note"), (note) => note.textContent);
    expect(notes[0]).toBe("Leaving 3 files in: Desktop");
    expect(notes[1]).toBe("Empty the Trash in the file manager to reclaim the space.");
    expect(notes[2]).toMatch(/^Free: .+ → .+$/);

    fireEvent.click(screen.getByRole("button", { name: "Show Desktop" }));
    expect(onReveal).toHaveBeenCalledWith(`${home}/Desktop`);
    fireEvent.click(screen.getByRole("button", { name: "Open Trash" }));
    expect(onOpenTrash).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Undo everything" }));
    expect(onUndo).toHaveBeenCalled();

    fireEvent.click(line);
    expect(container.querySelectorAll(".assistant-receipt > .assistant-result-rows li")).toHaveLength(3);
    expect(container.querySelector(".assistant-receipt-problems summary")!.textContent).toBe("1 file could not be completed");
  });

  it("pages a long list of done files with the controls after the list, not inside it", () => {
    const moves = Array.from({ length: 60 }, (_, index) => item(`m${index}`, "move_local", `/srv/in/${index}.txt`));
    const { container } = receipt(plan(moves, moves.map((one) => toolResult(one.action.id, { moved: one.label }))));
    fireEvent.click(container.querySelector(".assistant-receipt-line")!);
    const list = container.querySelector(".assistant-result-rows")!;
    expect(Array.from(list.children, (child) => child.tagName)).toEqual(Array(50).fill("LI"));
    expect(list.nextElementSibling?.className).toBe("assistant-pagination");
  });

  it("says when a plan was replaced, and when undo is no longer possible", () => {
    const replaced = plan([item("m", "move_local", "/a")], [toolResult("m", "Skipped because the plan was stopped.")], { cancelled: true, replaced: true });
    const { container, unmount } = receipt(replaced);
    expect(container.querySelector(".assistant-receipt-line")!.textContent).toBe("Plan replaced by your new request.");
    expect(screen.queryByRole("button", { name: "Undo everything" })).toBeNull();
    unmount();

    const moved = plan([item("m", "move_local", "/srv/a")], [toolResult("m", { moved: "a" })]);
    receipt(moved, { canUndo: false });
    expect(screen.getByRole("button", { name: "Undo everything" })).toHaveProperty("disabled", true);
    expect(screen.getByText("These changes can no longer be undone.")).toBeTruthy();
    expect(screen.getByText("Completed 1 change")).toBeTruthy();
  });

  it("shows the undo result in place of the line, and no undo while busy", () => {
    receipt(tidy, { undoResult: { kind: "partial", count: 2 }, busy: true, restoresFromCloud: true });
    expect(screen.getByText("Undid 2 changes. The remaining changes were not undone.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Undo everything" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Files will return from Velun to their original locations.")).toBeTruthy();
  });
});

describe("PlanResults tidy and links", () => {
  // Two Desktop files uploaded and their originals trashed: a clean tidy.
  const clean = plan(
    [
      item("u", "upload", `${home}/Desktop/Old`, {
        destination: "Archive",
        children: [
          { id: "k1", label: `${home}/Desktop/Old/a.txt`, size: 1_000 },
          { id: "k2", label: `${home}/Desktop/Old/b.txt`, size: 2_000 },
        ],
      }),
      item("t1", "trash_local", `${home}/Desktop/Old/a.txt`, { size: 1_000 }),
      item("t2", "trash_local", `${home}/Desktop/Old/b.txt`, { size: 2_000 }),
    ],
    [
      toolResult("u", {
        uploaded: [
          { path: `${home}/Desktop/Old/a.txt`, fileId: "fa", folderId: "arch", size: 1_000 },
          { path: `${home}/Desktop/Old/b.txt`, fileId: "fb", folderId: "arch", size: 2_000 },
        ],
        targets: [
          { name: "a.txt", itemId: "fa", folderId: "arch" },
          { name: "b.txt", itemId: "fb", folderId: "arch" },
        ],
      }),
      toolResult("t1", { trashed: "a.txt", targets: [] }),
      toolResult("t2", { trashed: "b.txt", targets: [] }),
    ],
    { keptFiles: ["x"], keptFolder: `${home}/Desktop/Old` },
  );

  it("shows the tidy heading and its three tiles only when nothing failed, waited or was skipped", () => {
    const { container, unmount } = receipt(clean);
    expect(container.querySelector(".assistant-tidy-title")!.textContent).toBe("Done, Desktop is tidy.");
    const tiles = Array.from(container.querySelectorAll(".assistant-tidy-tiles p"), (tile) => tile.textContent);
    expect(tiles).toEqual(["1 file in place", expect.stringMatching(/ to reclaim after emptying the Trash$/), "2 files in Velun"]);
    expect(screen.getByText("Originals wait in the Trash until you empty it. Your copies stay in the cloud.")).toBeTruthy();
    unmount();

    const skipped = { ...clean, results: [...clean.results.slice(0, 2), toolResult("t2", "Skipped: the user did not approve this change.")] };
    const other = receipt(skipped);
    expect(other.container.querySelector(".assistant-tidy")).toBeNull();
    expect(tidyWithoutDesktop().querySelector(".assistant-tidy-title")).toBeNull();
  });

  function tidyWithoutDesktop() {
    return receipt(plan([item("m", "move_local", "/srv/a")], [toolResult("m", { moved: "a", targets: [{ name: "a", path: "/srv/Old/a" }] })])).container;
  }

  it("links each distinct place once: cloud folders open in Velun, trashed originals are no place", () => {
    const onOpenCloud = vi.fn();
    const { onReveal } = receipt(clean, { onOpenCloud });
    expect(screen.queryByRole("button", { name: /^Show in folder/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open in Velun" }));
    expect(onOpenCloud).toHaveBeenCalledWith("arch", "fa");
    expect(onReveal).not.toHaveBeenCalled();
  });

  it("names the folders when several are linked, and shows five before Show all", () => {
    const moves = Array.from({ length: 7 }, (_, index) => item(`m${index}`, "move_local", `/srv/in/${index}.txt`));
    const results = moves.map((one, index) => toolResult(one.action.id, { moved: `${index}.txt`, targets: [{ name: `${index}.txt`, path: `/srv/out${index}/${index}.txt` }] }));
    const { container, onReveal } = receipt(plan(moves, results));
    const buttons = () => Array.from(container.querySelectorAll(".assistant-receipt-links button"), (button) => button.textContent);
    expect(buttons()).toEqual(["Show in folder: out0", "Show in folder: out1", "Show in folder: out2", "Show in folder: out3", "Show in folder: out4", "Show all (7)"]);
    fireEvent.click(screen.getByRole("button", { name: "Show all (7)" }));
    expect(buttons()).toHaveLength(7);
    fireEvent.click(screen.getByRole("button", { name: "Show in folder: out6" }));
    expect(onReveal).toHaveBeenCalledWith("/srv/out6/6.txt");
  });
});
