import { act, fireEvent, render, screen } from "@testing-library/react";
import type { PreparedItem, RenameRow } from "../loop/plan";
import { catalogue } from "../../i18n";
import { wiredRuntime } from "../controller/testing/harness";
import { ApprovalCard, type ApprovalCardProps } from "./ApprovalCard";
import { manyRenamesPlan, mixedTrashPlan, renameWithErrorsPlan, tidyPlan } from "./ApprovalCard.fixtures";

vi.setConfig({ testTimeout: 30_000 });

const desktop = "/home/ala/Desktop";

function item(id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input } as PreparedItem["action"], label: "", destination: "", size: 1000, verified: false, snapshot: null, ...extra };
}

const upload = item("u", "upload", { sourcePath: `${desktop}/report.pdf`, folderId: "f" }, { label: `${desktop}/report.pdf`, destination: "Archive" });
const trash = item("t", "trash_local", { path: `${desktop}/report.pdf` }, { label: `${desktop}/report.pdf`, destination: "Trash", awaitingUpload: true });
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
    const trashes = files.map((file, index) => item(`t${index}`, "trash_local", { path: file.label }, { label: file.label, destination: "Trash", awaitingUpload: true }));
    const { container, onApprove } = card([folderUpload, ...trashes], { keptFiles: [`${desktop}/Shots/x.txt`], keptFolder: `${desktop}/Shots` });
    expect(container.querySelector(".assistant-receipt-note")!.textContent).toBe("Leaving 1 file in: Desktop/Shots");
    const boxes = container.querySelectorAll<HTMLInputElement>(".assistant-card-group li input");
    for (const box of Array.from(boxes).slice(0, 3)) fireEvent.click(box);
    expect(container.querySelector(".assistant-receipt-note")!.textContent).toBe("Leaving 4 files in: Desktop/Shots");
    fireEvent.click(screen.getByRole("button", { name: /^Tidy up and free/ }));
    expect(onApprove).toHaveBeenCalledWith(["fu", "k3", "t3"], true, false);
  });

  it("shows metadata values with invisible characters made visible", () => {
    const metadata = item("d", "set_descriptions", { items: [] }, {
      metadata: [{ id: "d1", source: "Work", name: "plan.txt", before: "old\u2066", after: "Fak\u202Etura", size: 5, fileId: "f1" }],
    });
    const { container } = card([metadata]);
    const row = container.querySelector(".assistant-card-metadata tbody tr")!;
    expect(row.textContent).toBe("plan.txtold\u27E8U+2066\u27E9Fak\u27E8U+202E\u27E9tura");
  });

  it("lists metadata rows with their before and after values, and warns of trash without a copy", () => {
    const metadata = item("d", "set_descriptions", { items: [] }, {
      metadata: [
        { id: "d1", source: "Work", name: "plan.txt", before: "", after: "Budget", size: 5, fileId: "f1" },
        { id: "d2", source: "Work", name: "bad.txt", before: "x", after: "y", size: 5, fileId: "f2", error: "not_found" },
      ],
    });
    const loose = item("t", "trash_local", { path: "/srv/old.log" }, { label: "/srv/old.log", destination: "Trash" });
    const { container, onApprove } = card([metadata, loose]);
    const cells = Array.from(container.querySelectorAll(".assistant-card-metadata tbody tr"), (row) => row.textContent);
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

describe("ApprovalCard with fixture plans", () => {
  it.each([
    ["a tidy", tidyPlan, "My tidy-up for: Desktop", /^4 files · /, /^Tidy up and free /, "Decline", null],
    ["renames with errors", renameWithErrorsPlan, "Proposed changes", /^2 changes · /, /^Approve$/, "Change something", ["r", "r:0", "r:1", "r:2"]],
    ["mixed trash", mixedTrashPlan, "Proposed changes", /^3 changes · /, /^Approve and move to Trash and Recently Deleted$/, "Decline", null],
    ["500 renames", manyRenamesPlan, "Proposed changes", /^500 changes · /, /^Approve$/, "Change something", "approves"],
  ] as const)("%s: heading, summary, buttons and what Enter does", (_, plan, heading, summary, primary, last, enterSends) => {
    const { root, container, onApprove } = card(plan.items, "keptFiles" in plan ? { keptFiles: plan.keptFiles, keptFolder: plan.keptFolder } : {});
    expect(container.querySelector("h3")!.textContent).toBe(heading);
    expect(container.querySelector(".assistant-card-summary")!.textContent).toMatch(summary);
    const buttons = Array.from(container.querySelectorAll(".assistant-card-buttons button"), (button) => button.textContent);
    expect(buttons[0]).toMatch(primary);
    expect(buttons.at(-1)).toBe(last);
    expect(screen.getByRole("button", { name: primary })).toHaveProperty("disabled", false);
    fireEvent.keyDown(root, { key: "Enter" });
    // Trash always needs a click.
    if (enterSends === null) expect(onApprove).not.toHaveBeenCalled();
    else if (enterSends === "approves") expect(onApprove).toHaveBeenCalledTimes(1);
    else expect(onApprove).toHaveBeenCalledWith(enterSends, false, false);
  });

  it("shows 500 rename rows 50 at a time", () => {
    const { container } = card(manyRenamesPlan.items);
    expect(container.querySelectorAll(".assistant-card-renames tbody tr")).toHaveLength(50);
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(container.querySelector(".assistant-card-renames tbody tr td:nth-child(2)")!.textContent).toBe("IMG_50.jpg");
    expect(screen.getByText("To rename: 500 files")).toBeTruthy();
  });

  it("marks numbered names, extension changes and errors, and counts only approved rows", () => {
    const { container, onApprove } = card(renameWithErrorsPlan.items);
    const rows = Array.from(container.querySelectorAll<HTMLElement>(".assistant-card-renames tbody tr"));
    expect(rows.map((row) => [row.dataset.invalid ?? "", row.dataset.attention ?? ""])).toEqual([
      ["", ""],
      ["", "true"],
      ["", "true"],
      ["true", ""],
    ]);
    expect(rows[1]!.textContent).toContain("Differs from the requested name");
    expect(rows[1]!.textContent).toContain("This name is already taken");
    expect(rows[2]!.textContent).toContain("Extension stays the same");
    expect(screen.getByText("To rename: 2 files")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Also change extensions" }));
    expect(rows[2]!.textContent).toContain("Extension will change");
    expect(screen.getByText("To rename: 3 files")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(onApprove).toHaveBeenCalledWith(["r", "r:0", "r:1", "r:2"], false, true);
  });

  it("deselecting every row of the mixed trash leaves nothing to approve", () => {
    const { container } = card(mixedTrashPlan.items);
    expect(container.querySelector(".assistant-card-warning")!.textContent).toBe("No copy in Velun: 1 file.");
    const headers = container.querySelectorAll<HTMLInputElement>(".assistant-card-group summary input");
    for (const header of Array.from(headers)) fireEvent.click(header);
    expect(screen.getByRole("button", { name: /^Approve and move/ })).toHaveProperty("disabled", true);
  });
});

describe("ApprovalCard pieces", () => {
  it("shows a single download as a compact card", async () => {
    const download = item("d", "download", { fileId: "f1", destinationPath: "/home/ala/Downloads" }, { label: "report.pdf", destination: "/home/ala/Downloads" });
    const { container, onApprove, onCancel, settle } = card([download]);
    expect(container.querySelector("h3")!.textContent).toBe("Download: report.pdf · Downloads");
    expect(container.querySelector(".assistant-card-summary")).toBeNull();
    expect(screen.queryByRole("button", { name: "Details" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(onApprove).toHaveBeenCalledWith(["d"], false, false);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "No" }));
    expect(onCancel).toHaveBeenCalled();

    // A notice makes it a full card.
    const noticed = card([{ ...download, notice: "Version 3" }]);
    expect(noticed.container.querySelectorAll("h3")[0]!.textContent).not.toMatch(/^Download:/);
  });

  it("shows a long group whole a page at a time, with the controls after its list", () => {
    const moves = Array.from({ length: 60 }, (_, index) =>
      item(`m${index}`, "move_local", { sourcePath: `/srv/${index}.txt`, destinationPath: "/srv/Old" }, { label: `/srv/${index}.txt`, destination: "/srv/Old" }),
    );
    const { container } = card(moves);
    fireEvent.click(screen.getByRole("button", { name: "Show all (60)" }));
    const list = container.querySelector(".assistant-card-group ul")!;
    expect(Array.from(list.children, (child) => child.tagName)).toEqual(Array(50).fill("LI"));
    expect(list.nextElementSibling?.className).toBe("assistant-pagination");
  });

  it("edits the upload destination without the cloud's name, keeps Enter inside and blocks approval meanwhile", async () => {
    const uploads = [
      item("u1", "upload", { sourcePath: "/srv/a.pdf", folderId: "Archive" }, { label: "/srv/a.pdf", destination: "Velun › Archive" }),
      item("u2", "upload", { sourcePath: "/srv/b.pdf", folderId: "Archive" }, { label: "/srv/b.pdf", destination: "Velun › Archive" }),
    ];
    let answer: (done: boolean) => void = () => {};
    const onDestinationChange = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const { onApprove } = card(uploads, { onDestinationChange });
    fireEvent.click(screen.getByRole("button", { name: "Change folder" }));
    const field = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder in Velun" });
    expect(field.value).toBe("Archive");
    expect(screen.getByRole("button", { name: "Approve" })).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onDestinationChange).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "Taxes/2025" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onDestinationChange).toHaveBeenCalledWith("Taxes/2025");
    expect(onApprove).not.toHaveBeenCalled();
    await act(async () => answer(false));
    expect(screen.getByRole("textbox", { name: "Folder in Velun" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use this folder" }));
    await act(async () => answer(true));
    expect(screen.queryByRole("textbox", { name: "Folder in Velun" })).toBeNull();
    expect(screen.getByRole("button", { name: "Approve" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["a limited local listing", { name: "Photos", cloud: false, fileCount: 1200, limited: true }, "at least 1,200 files (incomplete scan)", "at least"],
    ["a folder of unknown size", { name: "Photos", cloud: false, sizeUnknown: true, reason: "Too many files" }, "size unknown", "size unknown"],
    ["a cloud folder", { name: "Photos", cloud: true, fileCount: 3 }, "whole folder", "whole folder"],
  ])("warns that %s goes whole, with its size text", (_, folderInfo, warning, headerSize) => {
    const folder = item("f", "move_local", { sourcePath: "/srv/Photos", destinationPath: "/srv/Old" }, { label: "/srv/Photos", destination: "/srv/Old", folderInfo, size: 3_000_000 });
    const { container } = card([folder]);
    const text = container.querySelector(".assistant-card-warning")!.textContent!;
    expect(text).toMatch(/^This is the whole folder «Photos» with its contents · /);
    expect(text).toContain(warning);
    if ("reason" in folderInfo) expect(text).toContain(folderInfo.reason);
    expect(container.querySelector(".assistant-card-group summary")!.textContent).toContain(headerSize);
  });

  it("names the group's place and its one source folder", () => {
    const { container } = card(tidyPlan.items, { keptFiles: tidyPlan.keptFiles, keptFolder: tidyPlan.keptFolder });
    const locations = Array.from(container.querySelectorAll(".assistant-card-group summary .assistant-activity-detail"), (one) => one.textContent);
    expect(locations[0]).toBe("Velun › Archive · from the “Desktop” folder");
    expect(locations[1]).toMatch(/^4 files · /);
  });
});

describe("ApprovalCard's account items", () => {
  // The items as the window's runtime prepares them.
  function runtime() {
    const { account, runtime: made } = wiredRuntime();
    return { account, made };
  }
  const signal = () => new AbortController().signal;
  const session = (id: string, current: boolean) => ({ id: id.padEnd(32, "0"), deviceName: `Laptop ${id}`, createdAt: 1, lastUsedAt: 2, current, pendingMfa: false });
  const texts = () => catalogue();

  it.each([
    [
      "new inbox senders",
      async ({ account, made }: ReturnType<typeof runtime>) => {
        await account.createInbox();
        return made.prepare({ id: "a", name: "set_inbox_senders", input: { allowedSenders: ["me@example.com", "boss@example.com"] } }, signal());
      },
      () => [texts().inbox.senderSummary("me@example.com, boss@example.com")],
    ],
    [
      "a link's settings, expiry and who can use it",
      async ({ account, made }: ReturnType<typeof runtime>) => {
        const file = account.addFile("report.pdf");
        return made.prepare({ id: "a", name: "create_share", input: { fileId: file.id, mode: "link", expiresInHours: 48, password: "secret-words", maxDownloads: 5 } }, signal());
      },
      () => [texts().assistant.shareCreateSummary("link", 48, 5, true), texts().assistant.shareAnyoneNotice, texts().assistant.sharePasswordNotice],
    ],
    [
      "a folder's new privacy level",
      async ({ account, made }: ReturnType<typeof runtime>) => {
        const folder = account.addFolder("Taxes");
        return made.prepare({ id: "a", name: "tighten_folder_privacy", input: { folderId: folder.id, privacyLevel: "vault" } }, signal());
      },
      () => [texts().privacy.tightenSummary("vault")],
    ],
    [
      "signing this app out, for good",
      async ({ account, made }: ReturnType<typeof runtime>) => {
        account.sessions = [session("a", true)];
        return made.prepare({ id: "a", name: "revoke_session", input: { id: session("a", true).id } }, signal());
      },
      () => [texts().sessions.confirmCurrent, texts().sessions.revokeWarning],
    ],
    [
      "the other devices signed out",
      async ({ account, made }: ReturnType<typeof runtime>) => {
        account.sessions = [session("a", true), session("b", false)];
        return made.prepare({ id: "a", name: "revoke_other_sessions", input: {} }, signal());
      },
      () => [texts().sessions.confirmOthers("Laptop b", 1)],
    ],
    [
      "a link that stops working",
      async ({ account, made }: ReturnType<typeof runtime>) => {
        const file = account.addFile("plan.pdf");
        account.sharePages = [{ shares: [{ publicRef: "00000000-0000-4000-8000-00000000aaaa", fileId: file.id, fileName: "plan.pdf", revokedAt: null }], nextCursor: null }];
        return made.prepare({ id: "a", name: "revoke_share", input: { publicRef: "00000000-0000-4000-8000-00000000aaaa" } }, signal());
      },
      () => [texts().assistant.shareRevokeWarning],
    ],
  ])("shows %s", async (_name, prepare, shown) => {
    const prepared = await prepare(runtime());
    const { container } = card([prepared]);
    const text = container.querySelector(".assistant-card")!.textContent!;
    expect(text).toContain(prepared.label);
    for (const one of shown()) expect(text).toContain(one);
  });

  it("lists an undo's steps and shows names and values safely", () => {
    const undo = item("u", "undo_changes", { taskId: "t" }, {
      label: "Tidy up",
      destination: "Undo everything",
      notice: "Nothing changes until you click.",
      children: [
        { id: "s1", label: "/home/u/b.txt → /home/u/a.txt", size: 1 },
        { id: "s2", label: "/home/u/Old → /home/u", size: 1 },
      ],
    });
    const share = item("s", "revoke_share", { publicRef: "r" }, { label: "evil\u202Etxt.exe", destination: "Stops." });
    const metadata = item("d", "set_descriptions", { items: [] }, {
      metadata: [{ id: "d1", name: "a.txt", source: "a.txt", before: "old\u202Etext", after: "new\u200Btext", size: 1 }],
    });
    const { container } = card([undo, share, metadata]);
    const text = container.querySelector(".assistant-card")!.textContent!;
    expect(text).toContain("/home/u/b.txt → /home/u/a.txt");
    expect(text).toContain("/home/u/Old → /home/u");
    expect(text).toContain("Undo everything");
    expect(text).not.toMatch(/[\u202E\u200B]/);
    expect(text).toContain("evil⟨U+202E⟩txt.exe");
    expect(text).toContain("old⟨U+202E⟩text");
    expect(text).toContain("new⟨U+200B⟩text");
  });
});
