import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../../api/errors";
import { catalogue, errorMessage, formatBytes, formatDate } from "../../../i18n";
import { isolatedSafeName, safeName } from "../../../kit";
import { shell, withFakeShell } from "../../../shell/fakeBridge";
import { answer, fakeHost, toastTexts } from "../testing/actionHost";
import { fileRow, folderRow } from "../testing/rows";
import { runFileAction } from "./dispatch";
import { describe as describeFile, move, newFolder, properties, rename } from "./items";
import { shellActionNative } from "./native";
import { emptyTrash, moveToTrash, restoreFromTrash } from "./trash";
import {
  downloadVersion,
  quickUpload,
  QUICK_DESTINATION_PREFIX,
  restoreTrashedVersion,
  retryTransfer,
  uploadDropped,
} from "./transfers";
import type { ActionEngine } from "./types";

withFakeShell();

const texts = () => catalogue();
const docs = folderRow("docs", { name: "Docs" });
const photos = folderRow("photos", { name: "Photos" });
const docsListing = { folder: docs, breadcrumbs: [{ id: "docs", name: "Docs" }], folders: [], files: [] };

function fakeEngine(overrides: Partial<Record<keyof ActionEngine, unknown>> = {}): ActionEngine {
  return {
    enqueuePaths: vi.fn(async () => {}),
    download: vi.fn(async () => undefined),
    downloadFolder: vi.fn(async () => {}),
    uploadNewVersion: vi.fn(async () => ({ status: "uploaded" })),
    downloadVersion: vi.fn(async () => undefined),
    restoreVersion: vi.fn(async () => ({ status: "uploaded" })),
    dismiss: vi.fn(async () => {}),
    getSnapshot: vi.fn(() => []),
    subscribe: vi.fn(() => () => {}),
    ...overrides,
  } as unknown as ActionEngine;
}

afterEach(() => vi.restoreAllMocks());

describe("moving items", () => {
  const rows = [fileRow("f1"), fileRow("f2"), fileRow("f3")];

  it.each([
    {
      name: "three where the second fails: the first is moved, patched and announced, then the error",
      destination: "photos",
      failing: "f2",
      sent: ["f1", "f2"],
      removed: ["f1"],
      toast: () => texts().feedback.movedOne("f1.txt", "Photos"),
    },
    {
      name: "into the folder shown: moved, but no toast and no patch",
      destination: "docs",
      failing: null,
      sent: ["f1", "f2", "f3"],
      removed: [],
      toast: null,
    },
    {
      name: "all three: the many-items toast",
      destination: "photos",
      failing: null,
      sent: ["f1", "f2", "f3"],
      removed: ["f1", "f2", "f3"],
      toast: () => texts().feedback.movedMany(3, "Photos"),
    },
  ])("$name", async ({ destination, failing, sent, removed, toast }) => {
    const updateFile = vi.fn(async (id: string, _body: unknown) => {
      if (id === failing) throw new ApiError(409, "name_conflict");
      return fileRow(id);
    });
    const host = fakeHost(
      { place: "docs", listing: docsListing, selection: rows },
      { client: { updateFile }, answers: [answer({ folderId: destination, folderName: "Photos" })] },
    );
    const moving = move(host, rows);
    if (failing) await expect(moving).rejects.toMatchObject({ code: "name_conflict" });
    else await moving;
    expect(updateFile.mock.calls.map(([id, body]) => [id, body])).toEqual(sent.map((id) => [id, { folderId: destination }]));
    expect(host.patches.map((patch) => (patch.kind === "remove" ? [patch.parent, patch.id] : patch.kind))).toEqual(
      removed.map((id) => ["docs", id]),
    );
    expect(toastTexts(host)).toEqual(toast ? [toast()] : []);
    expect(host.calls.includes("clearSelection")).toBe(removed.length > 0);
  });

  it("a folder moved to the root also appears among the roots, and the picker leaves it out", async () => {
    const updateFolder = vi.fn(async () => photos);
    const host = fakeHost({ place: "docs", listing: docsListing }, { client: { updateFolder }, answers: [answer({ folderId: null })] });
    await move(host, [photos]);
    expect(host.questions[0]).toMatchObject({ folders: true, exclude: ["photos"], initialFolderId: "docs" });
    expect(updateFolder).toHaveBeenCalledWith("photos", { parentId: null });
    expect(host.patches.map((patch) => [patch.kind, "parent" in patch ? patch.parent : undefined])).toEqual([
      ["remove", "docs"],
      ["insert", null],
    ]);
    expect(toastTexts(host)).toEqual([texts().feedback.movedOne("Photos", texts().files.all)]);
  });
});

describe("restoring from the trash", () => {
  const trashOf = (folderIds: string[], fileIds: string[]) => ({
    folders: folderIds.map((id) => ({ ...folderRow(id), deletedAt: 1, purgeAt: 2 })),
    files: fileIds.map((id) => ({ ...fileRow(id), deletedAt: 1, purgeAt: 2 })),
  });

  it.each([
    {
      name: "250 files in three batches of at most 100",
      folders: [] as string[],
      files: Array.from({ length: 250 }, (_, index) => `f${index}`),
      batches: [
        [0, 100],
        [0, 100],
        [0, 50],
      ],
    },
    { name: "folders before files", folders: ["a", "b"], files: ["f1", "f2", "f3"], batches: [[2, 0], [0, 3]] },
  ])("$name, each after a fresh look at the trash", async ({ folders, files, batches }) => {
    let inTrash = { folders: [...folders], files: [...files] };
    const trash = vi.fn(async () => trashOf(inTrash.folders, inTrash.files));
    const restoreTrash = vi.fn(async (batch: { folderIds?: string[]; fileIds?: string[] }) => {
      inTrash = {
        folders: inTrash.folders.filter((id) => !batch.folderIds?.includes(id)),
        files: inTrash.files.filter((id) => !batch.fileIds?.includes(id)),
      };
    });
    await restoreFromTrash({ trash, restoreTrash } as never, { folderIds: folders, fileIds: files });
    expect(restoreTrash.mock.calls.map(([batch]) => [batch.folderIds?.length ?? 0, batch.fileIds?.length ?? 0])).toEqual(batches);
    expect(trash).toHaveBeenCalledTimes(batches.length);
  });

  it("asks nothing for items that left the trash meanwhile", async () => {
    const trash = vi.fn(async () => trashOf([], ["f2"]));
    const restoreTrash = vi.fn(async () => {});
    await restoreFromTrash({ trash, restoreTrash } as never, { folderIds: ["gone"], fileIds: ["f1", "f2"] });
    expect(restoreTrash.mock.calls).toEqual([[{ fileIds: ["f2"] }]]);
  });

  it("takes the restored rows out of the trash view at once, not only after its reload", async () => {
    const trash = vi.fn(async () => trashOf(["a"], ["f1"]));
    const restoreTrash = vi.fn(async () => {});
    const rows = [folderRow("a"), fileRow("f1")];
    const host = fakeHost({ place: "trash", selection: rows }, { client: { trash, restoreTrash } });
    runFileAction("restore", host);
    await host.idle();
    expect(host.patches).toEqual([
      { kind: "remove", at: 1_000, parent: "trash", id: "a" },
      { kind: "remove", at: 1_000, parent: "trash", id: "f1" },
    ]);
  });
});

describe("emptying the trash", () => {
  const firstTrash = { summary: { items: 2, files: 2, bytes: 1024 }, folders: [], files: [] };
  const changedTrash = { summary: { items: 3, files: 5, bytes: 4096 }, folders: [], files: [] };

  it("asks again with the changed-text prefix and the new totals when the trash changed meanwhile", async () => {
    const emptyTrashCall = vi
      .fn()
      .mockRejectedValueOnce(new ApiError(409, "trash_changed"))
      .mockResolvedValueOnce({ items: 3, files: 5, bytes: 4096 });
    const confirmDestructive = vi.fn(async () => true);
    const host = fakeHost(
      { place: "trash", trash: firstTrash },
      { client: { emptyTrash: emptyTrashCall, trash: async () => changedTrash }, native: { confirmDestructive } },
    );
    await emptyTrash(host);
    const [first, second] = confirmDestructive.mock.calls.map((call) => call as unknown as [string, string, string]);
    expect(first).toEqual([
      texts().files.emptyTrashConfirm(2, formatBytes(1024)),
      texts().files.emptyTrashAction,
      texts().common.cancel,
    ]);
    expect(second![0]).toBe(`${texts().errors.trash_changed}\n\n${texts().files.emptyTrashConfirm(3, formatBytes(4096))}`);
    expect(emptyTrashCall.mock.calls).toEqual([
      [{ expectedItems: 2, expectedBytes: 1024 }],
      [{ expectedItems: 3, expectedBytes: 4096 }],
    ]);
    expect(host.calls).toContain(`replaceTrash ${JSON.stringify([changedTrash])}`);
    expect(toastTexts(host)).toEqual([texts().files.emptiedTrash(3, formatBytes(4096))]);
  });

  it("a refusal sends nothing; another failure ends the action", async () => {
    const refused = fakeHost({ trash: firstTrash }, { client: { emptyTrash: vi.fn() } });
    await emptyTrash(refused);
    expect(refused.client.emptyTrash).not.toHaveBeenCalled();

    const failing = fakeHost(
      { trash: firstTrash },
      { client: { emptyTrash: vi.fn(async () => Promise.reject(new ApiError(503, "unavailable"))) }, native: { confirmDestructive: async () => true } },
    );
    await expect(emptyTrash(failing)).rejects.toMatchObject({ code: "unavailable" });
    expect(failing.calls.filter((call) => call.startsWith("setEmptyingTrash"))).toEqual([
      "setEmptyingTrash [true]",
      "setEmptyingTrash [false]",
    ]);
  });
});

describe("raising a folder's privacy level", () => {
  const row = folderRow("docs", { name: "Docs" });
  const reading = (overrides: { name?: string; level?: "standard" | "private" | "vault"; parentId?: string | null; deleted?: boolean } = {}) => ({
    folder: { ...row, name: overrides.name ?? "Docs", effectivePrivacyLevel: overrides.level ?? "standard" },
    parentId: overrides.parentId ?? null,
    deleted: overrides.deleted ?? false,
  });

  it.each([
    { name: "renamed on another device", readings: [reading({ name: "Renamed" })], error: "folder_changed_meanwhile", gate: false },
    { name: "deleted meanwhile", readings: [reading({ deleted: true })], error: "not_found", gate: false },
    { name: "stricter meanwhile", readings: [reading({ level: "vault" })], error: "privacy_level_downgrade", gate: false },
    { name: "moved during the key setup", readings: [reading(), reading({ parentId: "other" })], error: "folder_changed_meanwhile", gate: true },
    { name: "already at the level", readings: [reading({ level: "private" })], error: null, gate: false },
  ])("$name: nothing is sent", async ({ readings, error, gate }) => {
    const folderState = vi.fn();
    for (const value of readings) folderState.mockResolvedValueOnce(value);
    const updateFolder = vi.fn();
    const host = fakeHost({}, { client: { folderState, updateFolder }, answers: [answer({ privacyLevel: "private" })] });
    const raising = properties(host, row);
    if (error) await expect(raising).rejects.toMatchObject({ code: error });
    else await raising;
    expect(updateFolder).not.toHaveBeenCalled();
    expect(host.keyGate).toHaveBeenCalledTimes(gate ? 1 : 0);
  });

  it("names the folder in the dialog through the safe display", async () => {
    const host = fakeHost({}, { answers: [null] });
    await properties(host, folderRow("odd", { name: "Do\u202Ecs " }));
    expect(host.questions[0]).toMatchObject({ message: safeName("Do\u202Ecs ") });
  });

  it("read twice around the key gate, then sent with tightenOnly and patched", async () => {
    const folderState = vi.fn(async () => reading());
    const updated = { ...row, privacyLevel: "private", effectivePrivacyLevel: "private", encrypted: true };
    const updateFolder = vi.fn(async () => updated);
    const host = fakeHost({}, { client: { folderState, updateFolder }, answers: [answer({ privacyLevel: "private" })] });
    await properties(host, row);
    expect(host.questions[0]).toMatchObject({ privacy: true, initialPrivacyLevel: "standard" });
    expect(folderState).toHaveBeenCalledTimes(2);
    expect(updateFolder).toHaveBeenCalledWith("docs", { privacyLevel: "private", tightenOnly: true });
    expect(host.patches).toEqual([
      { kind: "patch", at: 1_000, id: "docs", patch: { encrypted: true, privacyLevel: "private", effectivePrivacyLevel: "private" } },
    ]);
  });
});

describe("creating folders and describing files", () => {
  it.each([
    { name: "in the folder shown: selected and flashed", inside: undefined, level: "standard" as const, shown: true },
    { name: "inside a folder row: a toast that shows it", inside: photos, level: "private" as const, shown: false },
  ])("$name", async ({ inside, level, shown }) => {
    const created = folderRow("new", { name: "New folder 2" });
    const createFolder = vi.fn(async () => created);
    const listing = { ...docsListing, folders: [folderRow("x", { name: "New folder" })] };
    const host = fakeHost(
      { place: "docs", listing },
      { client: { createFolder }, answers: [answer({ value: "New folder 2", privacyLevel: level })] },
    );
    await newFolder(host, inside);
    expect(host.questions[0]).toMatchObject({ value: inside ? "New folder" : "New folder 2", newFolder: true });
    expect(createFolder).toHaveBeenCalledWith({ name: "New folder 2", parentId: inside?.id ?? "docs", privacyLevel: level });
    expect(host.keyGate).toHaveBeenCalledTimes(level === "standard" ? 0 : 1);
    expect(host.patches[0]).toMatchObject({ kind: "insert", parent: inside?.id ?? "docs" });
    expect(host.calls.includes(`flash ${JSON.stringify(["new"])}`)).toBe(shown);
    expect(toastTexts(host)).toEqual(shown ? [] : [texts().feedback.createdIn("New folder 2", "Photos")]);
  });

  it("an empty description is sent as null", async () => {
    const updateFile = vi.fn(async () => fileRow("f1"));
    const host = fakeHost({}, { client: { updateFile }, answers: [answer({ value: "" })] });
    await describeFile(host, fileRow("f1", { description: "old" }));
    expect(updateFile).toHaveBeenCalledWith("f1", { description: null });
  });
});

describe("moving to the trash", () => {
  it("a locked folder names the latest lock of the files under it; the one that went can be undone", async () => {
    const soon = Date.UTC(2030, 0, 2);
    const later = Date.UTC(2030, 5, 7);
    const deleteFile = vi.fn(async () => {});
    const deleteFolder = vi.fn(async () => Promise.reject(new ApiError(409, "archive_locked")));
    const items = vi.fn(async (id: string) =>
      id === "docs"
        ? { folder: docs, breadcrumbs: [], folders: [folderRow("sub")], files: [fileRow("a", { lockedUntil: soon })] }
        : { folder: folderRow("sub"), breadcrumbs: [], folders: [], files: [fileRow("b", { lockedUntil: later })] },
    );
    let inTrash = ["f1"];
    const trash = vi.fn(async () => ({ folders: [], files: inTrash.map((id) => ({ ...fileRow(id), deletedAt: 1, purgeAt: 2 })) }));
    const restoreTrash = vi.fn(async () => void (inTrash = []));
    const rows = [fileRow("f1"), docs];
    const host = fakeHost({ selection: rows }, { client: { deleteFile, deleteFolder, items, trash, restoreTrash }, answers: [answer()] });

    const failure = await moveToTrash(host, rows).catch((error: unknown) => error);
    expect(host.questions[0]).toMatchObject({ title: texts().files.trashConfirm, message: texts().files.trashSelection("2") });
    expect(errorMessage(failure)).toContain(formatDate(later));
    expect(host.patches).toMatchObject([{ kind: "remove", parent: null, id: "f1" }]);
    const [toast] = host.toasts.getSnapshot();
    expect(toast!.message()).toBe(texts().feedback.trashedOne("f1.txt"));

    toast!.undo!();
    await host.idle();
    expect(restoreTrash).toHaveBeenCalledWith({ fileIds: ["f1"] });
    expect(host.calls).toEqual(expect.arrayContaining([`dropPatches ${JSON.stringify([["f1"]])}`, `flash ${JSON.stringify(["f1"])}`]));
    expect(toastTexts(host).at(-1)).toBe(texts().feedback.restoredOne("f1.txt"));
  });

  it("one item is not asked about; the undo waits for a running action", async () => {
    const host = fakeHost({}, { client: { deleteFile: async () => {}, trash: async () => ({ folders: [], files: [] }), restoreTrash: vi.fn() } });
    let finish = () => {};
    host.run({ run: () => new Promise<void>((resolve) => (finish = resolve)) });
    await moveToTrash(host, [fileRow("f1")]);
    expect(host.questions).toEqual([]);
    host.toasts.getSnapshot()[0]!.undo!();
    expect(host.calls).not.toContain(`dropPatches ${JSON.stringify([["f1"]])}`);
    finish();
    await host.idle();
    expect(host.calls).toContain(`dropPatches ${JSON.stringify([["f1"]])}`);
  });
});

describe("opening one file", () => {
  it.each([
    { name: "report.pdf", command: "download_open" },
    { name: "setup.command", command: "download_reveal" },
  ])("$name is downloaded, then $command", async ({ name, command }) => {
    const path = `/home/user/Downloads/${name}`;
    const engine = fakeEngine({ download: vi.fn(async () => path) });
    const file = fileRow("f1", { name });
    const host = fakeHost({ engine, selection: [file] }, { native: { openOrReveal: shellActionNative.openOrReveal } });
    shell().handle("download_open", () => null).handle("download_reveal", () => null);
    runFileAction("open", host);
    await vi.waitFor(() => expect(shell().sent(command)).toEqual([{ path }]));
    expect(engine.download).toHaveBeenCalledWith({ id: "f1", name, size: 10, encrypted: false });
    expect(shell().sent(command === "download_open" ? "download_reveal" : "download_open")).toEqual([]);
  });

  it("a download that did not finish opens nothing", async () => {
    const engine = fakeEngine();
    const openOrReveal = vi.fn();
    const host = fakeHost({ engine, selection: [fileRow("f1")] }, { native: { openOrReveal } });
    runFileAction("open", host);
    await vi.waitFor(() => expect(engine.download).toHaveBeenCalled());
    await Promise.resolve();
    expect(openOrReveal).not.toHaveBeenCalled();
  });
});

describe("files dropped on the list", () => {
  const target = fileRow("f1", { name: "plan\u202Efdp.pdf" });
  const listing = { ...docsListing, files: [target] };

  it.each([
    { name: "two files on a file row", paths: ["/a", "/b"], id: "f1", code: "version_single_source" },
    { name: "no file on a file row", paths: [], id: "f1", code: "version_single_source" },
    { name: "a file on a row no longer listed", paths: ["/a"], id: "gone", code: "not_found" },
  ])("$name: $code", async ({ paths, id, code }) => {
    const engine = fakeEngine();
    const host = fakeHost({ place: "docs", listing, engine });
    await expect(uploadDropped(host, paths, { kind: "file", id })).rejects.toMatchObject({ code });
    expect(engine.uploadNewVersion).not.toHaveBeenCalled();
  });

  it("one file on a file row becomes its newer version; an unchanged one says so", async () => {
    const engine = fakeEngine({ uploadNewVersion: vi.fn(async () => ({ status: "unchanged" })) });
    const host = fakeHost({ place: "docs", listing, engine }, { answers: [answer()] });
    await uploadDropped(host, ["/home/u/plan.pdf"], { kind: "file", id: "f1" });
    // The cloud name through the safe display, isolated in the sentence.
    expect(host.questions[0]).toMatchObject({
      title: texts().versions.uploadNewer,
      message: `${texts().versions.uploadPrompt(isolatedSafeName("plan\u202Efdp.pdf"))} ${texts().versions.linksWarning}`,
      confirm: texts().versions.newer,
    });
    expect(engine.uploadNewVersion).toHaveBeenCalledWith(expect.objectContaining({ id: "f1" }), "/home/u/plan.pdf");
    expect(toastTexts(host)).toEqual([texts().versions.unchanged]);
  });

  it("files on a folder row go into that folder", async () => {
    const engine = fakeEngine();
    const host = fakeHost({ place: "docs", listing, engine });
    await uploadDropped(host, ["/a", "/b"], { kind: "folder", row: photos });
    expect(engine.enqueuePaths).toHaveBeenCalledWith(["/a", "/b"], photos, false);
  });
});

describe("the quick upload", () => {
  it("while busy: the window comes forward with the wait banner, and nothing is picked", async () => {
    const host = fakeHost({ engine: fakeEngine() });
    await quickUpload(host, false, true);
    expect(host.native.showWindow).toHaveBeenCalled();
    expect(host.native.openFiles).not.toHaveBeenCalled();
    expect(host.errors).toEqual([new ApiError(0, "desktop_wait")]);
    expect(errorMessage(host.errors[0])).toBe(texts().errors.desktop_wait);
  });

  it.each([
    { name: "into the chosen folder, remembered", chosen: "photos" as string | null, stored: "photos" },
    { name: "into the root, forgotten", chosen: null, stored: null },
  ])("$name", async ({ chosen, stored }) => {
    const engine = fakeEngine();
    const items = vi.fn(async () => ({ folder: photos, breadcrumbs: [], folders: [], files: [] }));
    const host = fakeHost(
      { engine },
      { client: { items }, answers: [answer({ folderId: chosen })], native: { openFiles: vi.fn(async () => ["/x/a.txt"]) } },
    );
    host.storage.setItem(QUICK_DESTINATION_PREFIX + "user-1", "docs");
    await quickUpload(host, false, false);
    expect(host.native.openFiles).toHaveBeenCalledWith({ multiple: true, directory: false, title: texts().desktop.uploadFiles });
    expect(host.questions[0]).toMatchObject({ title: texts().desktop.destination, folders: true, initialFolderId: "docs" });
    expect(engine.enqueuePaths).toHaveBeenCalledWith(["/x/a.txt"], chosen === null ? null : photos, false);
    expect(host.storage.getItem(QUICK_DESTINATION_PREFIX + "user-1")).toBe(stored);
  });
});

describe("the version sheets' callbacks", () => {
  const trashedVersion = { id: "v1", fileId: "f1", size: 5, privacyLevel: "standard" };

  it.each([
    { name: "a file in the trash", deleted: true, encrypted: false, code: "version_file_in_trash", gate: 0 },
    { name: "an encrypted file", deleted: false, encrypted: true, code: null, gate: 1 },
    { name: "a plain file", deleted: false, encrypted: false, code: null, gate: 0 },
  ])("restoring a trashed version of $name", async ({ deleted, encrypted, code, gate }) => {
    const engine = fakeEngine();
    const state = { file: fileRow("f1", { encrypted }), folderId: null, deleted };
    const host = fakeHost({ engine }, { client: { fileState: async () => state } });
    const restoring = restoreTrashedVersion(host, trashedVersion, new AbortController().signal);
    if (code) await expect(restoring).rejects.toMatchObject({ status: 409, code });
    else await restoring;
    expect(engine.restoreVersion).toHaveBeenCalledTimes(code ? 0 : 1);
    expect(host.keyGate).toHaveBeenCalledTimes(gate);
  });

  it("a version is downloaded under its numbered name, through the key gate when it is private", async () => {
    const engine = fakeEngine();
    const host = fakeHost({ engine });
    const signal = new AbortController().signal;
    const privateVersion = { id: "v3", number: 3, size: 7, privacyLevel: "private" };
    await downloadVersion(host, { id: "f1", name: "plan.pdf" }, privateVersion, signal);
    expect(host.keyGate).toHaveBeenCalledTimes(1);
    expect(engine.downloadVersion).toHaveBeenCalledWith({ id: "f1", name: "plan.pdf" }, privateVersion, "plan (version 3).pdf", signal);
  });

  it("without an engine nothing starts", async () => {
    const host = fakeHost({ engine: null });
    await expect(
      downloadVersion(host, { id: "f1", name: "a" }, { id: "v", number: 1, size: 1, privacyLevel: "standard" }, new AbortController().signal),
    ).rejects.toMatchObject({ code: "transfer_start_failed" });
  });
});

describe("asking the assistant", () => {
  it.each([
    { place: "trash", selection: [fileRow("f1")], initial: () => texts().assistant.organizeSelection, folderName: () => texts().files.trash, folderId: null },
    { place: "docs", selection: [], initial: () => "", folderName: () => "Docs", folderId: "docs" },
    { place: null, selection: [], initial: () => "", folderName: () => texts().files.all, folderId: null },
  ])("in $place: the command bar gets the place and the selection", ({ place, selection, initial, folderName, folderId }) => {
    const openCommandBar = vi.fn();
    const host = fakeHost({ place, selection, ...(place === "docs" ? { listing: docsListing } : {}) });
    host.assistant = { openCommandBar, send: () => true, setDraftContext: () => {} };
    runFileAction("askAI", host);
    expect(openCommandBar).toHaveBeenCalledWith(initial(), {
      folderId,
      folderName: folderName(),
      inTrash: place === "trash",
      selectedItems: selection.map((row) => ({ id: row.id, name: row.name, kind: row.kind })),
    });
  });
});

describe("retrying a transfer", () => {
  it.each([
    { name: "an upload into a folder goes through the runner again", source: "upload" as const },
    { name: "a download starts again", source: "download" as const },
    { name: "a transfer the window did not start", source: null },
  ])("$name", async ({ source }) => {
    const engine = fakeEngine();
    const items = vi.fn(async () => ({ folder: photos, breadcrumbs: [], folders: [], files: [] }));
    const host = fakeHost({ engine }, { client: { items } });
    const file = fileRow("f1");
    if (source === "upload") {
      const watch = host.sources.watchUploads([], ["/home/u/a.txt"], "photos", true);
      watch.see([{ id: "t1", name: "a.txt", direction: "upload" }]);
      watch.finish();
    } else if (source === "download") {
      host.sources.recordDownload([], [{ id: "t1", name: file.name, direction: "download" }], file);
    }
    retryTransfer(host, { id: "t1" });
    await host.idle();
    expect(engine.dismiss).toHaveBeenCalledTimes(source === null ? 0 : 1);
    expect(host.sources.get("t1")).toBeUndefined();
    expect(engine.enqueuePaths).toHaveBeenCalledTimes(source === "upload" ? 1 : 0);
    if (source === "upload") expect(engine.enqueuePaths).toHaveBeenCalledWith(["/home/u/a.txt"], photos, true);
    expect(engine.download).toHaveBeenCalledTimes(source === "download" ? 1 : 0);
  });
});

describe("renaming", () => {
  it.each([
    { name: "a new name is sent, patched and flashed", typed: "notes.md", sent: true },
    { name: "the same name is no change", typed: "Cafe\u0301.txt", sent: false },
  ])("$name", async ({ typed, sent }) => {
    const updateFile = vi.fn(async () => fileRow("f1"));
    const row = fileRow("f1", { name: "Cafe\u0301.txt" });
    const host = fakeHost({ listing: { ...docsListing, files: [row, fileRow("f2")] } }, { client: { updateFile }, answers: [answer({ value: typed })] });
    await rename(host, row);
    expect(host.questions[0]).toMatchObject({ value: "Cafe\u0301.txt", name: { siblings: ["f2.txt"], isFile: true } });
    expect(updateFile.mock.calls).toEqual(sent ? [["f1", { name: typed }]] : []);
    expect(host.calls.includes(`flash ${JSON.stringify(["f1"])}`)).toBe(sent);
  });
});
