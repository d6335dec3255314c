import { act, fireEvent, render, screen } from "@testing-library/react";
import type { PreparedItem, RenameRow } from "../loop/plan";
import { ApprovalCard, type ApprovalCardProps } from "./ApprovalCard";

vi.setConfig({ testTimeout: 30_000 });

const desktop = "/home/ala/Desktop";

function item(id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input } as PreparedItem["action"], label: "", destination: "", size: 1000, verified: false, snapshot: null, ...extra };
}

const upload = item("u", "upload", { sourcePath: `${desktop}/report.pdf`, folderId: "f" }, { label: `${desktop}/report.pdf`, destination: "Archive" });
const trash = item("t", "trash_local", { path: `${desktop}/report.pdf` }, { label: `${desktop}/report.pdf`, destination: "macOS Trash", awaitingUpload: true });
const move = item("m", "move_local", { sourcePath: "/srv/a.txt", destinationPath: "/srv/Old" }, { label: "/srv/a.txt", destination: "/srv/Old" });

function card(items: readonly PreparedItem[], extra: Partial<ApprovalCardProps> = {}) {
  let settle: () => void = () => {};
  const onApprove = vi.fn(() => new Promise<void>((resolve) => (settle = resolve)));
  const onCancel = vi.fn();
  const view = render(<ApprovalCard items={items} onApprove={onApprove} onCancel={onCancel} {...extra} />);
  const root = view.container.querySelector<HTMLElement>(".assistant-card")!;
  return { ...view, root, onApprove, onCancel, settle: () => act(async () => settle()) };
}

describe("ApprovalCard", () => {
  it("takes the focus, ignores Enter on a trash card and trashes originals only on a click", async () => {
    const { root, onApprove, settle } = card([upload, trash]);
    expect(document.activeElement).toBe(root);
    fireEvent.keyDown(root, { key: "Enter" });
    expect(onApprove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: /^Tidy up and free/ }));
    expect(onApprove).toHaveBeenCalledWith(["u", "t"], true, false);
    // One approval at a time.
    fireEvent.click(screen.getByRole("button", { name: "Only copy to Velun" }));
    expect(onApprove).toHaveBeenCalledTimes(1);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Only copy to Velun" }));
    expect(onApprove).toHaveBeenLastCalledWith(["u"], false, false);
  });

  it("approves with Enter on a card without trash, but not with a modifier or while composing", () => {
    const { root, onApprove } = card([move]);
    fireEvent.keyDown(root, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(root, { key: "Enter", isComposing: true });
    expect(onApprove).not.toHaveBeenCalled();
    fireEvent.keyDown(root, { key: "Enter" });
    expect(onApprove).toHaveBeenCalledWith(["m"], false, false);
    expect(screen.getByRole("button", { name: "Change something" })).toBeTruthy();
  });

  it("cancels with Escape, except while the approval is being sent", () => {
    const first = card([move]);
    fireEvent.keyDown(first.root, { key: "Escape" });
    expect(first.onCancel).toHaveBeenCalledTimes(1);
    first.unmount();

    const second = card([move]);
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    fireEvent.keyDown(second.root, { key: "Escape" });
    expect(second.onCancel).not.toHaveBeenCalled();
  });

  it("cannot approve a rename card whose rows are all errors", () => {
    const row = (id: string): RenameRow => ({ id, path: `/srv/${id}`, currentName: id, requestedName: "a/b", name: "a/b", size: 1, error: "invalid_name" });
    card([item("r", "rename_local", { items: [] }, { renames: [row("r1"), row("r2")] })]);
    expect(screen.getByRole("button", { name: "Approve" })).toHaveProperty("disabled", true);
  });

  it("deselecting the upload row deselects its trash, and the files left in place grow by the deselected files", () => {
    const files = ["a", "b", "c", "d"].map((name, index) => ({ id: `k${index}`, label: `${desktop}/Shots/${name}.png`, size: 5 }));
    const folderUpload = item("fu", "upload", { sourcePath: `${desktop}/Shots`, folderId: "f" }, { label: `${desktop}/Shots`, destination: "Archive", children: files });
    const trashes = files.map((file, index) => item(`t${index}`, "trash_local", { path: file.label }, { label: file.label, destination: "macOS Trash", awaitingUpload: true }));
    const { container, onApprove } = card([folderUpload, ...trashes], { keptFiles: [`${desktop}/Shots/x.txt`], keptFolder: `${desktop}/Shots` });
    expect(container.querySelector(".assistant-receipt-note")!.textContent).toBe("Leaving 1 file in: Desktop/Shots");
    const boxes = container.querySelectorAll<HTMLInputElement>(".assistant-card-group li input");
    for (const box of Array.from(boxes).slice(0, 3)) fireEvent.click(box);
    expect(container.querySelector(".assistant-receipt-note")!.textContent).toBe("Leaving 4 files in: Desktop/Shots");
    fireEvent.click(screen.getByRole("button", { name: /^Tidy up and free/ }));
    expect(onApprove).toHaveBeenCalledWith(["fu", "k3", "t3"], true, false);
  });

  it("lists metadata rows with their before and after values, and warns of trash without a copy", () => {
    const metadata = item("d", "set_descriptions", { items: [] }, {
      metadata: [
        { id: "d1", source: "Work", name: "plan.txt", before: "", after: "Budget", size: 5, fileId: "f1" },
        { id: "d2", source: "Work", name: "bad.txt", before: "x", after: "y", size: 5, fileId: "f2", error: "not_found" },
      ],
    });
    const loose = item("t", "trash_local", { path: "/srv/old.log" }, { label: "/srv/old.log", destination: "macOS Trash" });
    const { container, onApprove } = card([metadata, loose]);
    const cells = Array.from(container.querySelectorAll(".assistant-card-metadata tr"), (row) => row.textContent);
    expect(cells[0]).toBe("plan.txt(none)Budget");
    expect(cells[1]).toMatch(/^bad\.txtxy(?!not_found)/);
    expect(container.querySelector(".assistant-card-summary")!.textContent).toMatch(/^2 changes · /);
    expect(screen.getByRole("checkbox", { name: "bad.txt" })).toHaveProperty("disabled", true);
    expect(container.querySelector(".assistant-card-warning")!.textContent).toBe("No copy in Velun: 1 file.");
    expect(container.querySelector(".assistant-no-copy")!.textContent).toBe("No copy in Velun");
    fireEvent.click(screen.getByRole("checkbox", { name: "plan.txt" }));
    fireEvent.click(screen.getByRole("button", { name: "Approve and move to Trash" }));
    expect(onApprove).toHaveBeenCalledWith(["d", "t"], true, false);
  });
});
