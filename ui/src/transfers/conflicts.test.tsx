import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { withFakeShell } from "../shell/fakeBridge";
import { ConflictDialog } from "./ConflictDialog";
import { ConflictPreferences, ConflictPrompts, countNameCollisions, numberedName, type ConflictRequest } from "./conflicts";
import type { TransferBatch } from "./engine";
import { flush } from "./testing/engineShell";
import { cloudFile, uploadService, uploadShell, userId, type UploadShell } from "./testing/uploadShell";
import { UploadEngine, type UploadApi } from "./uploads";

withFakeShell();
vi.setConfig({ testTimeout: 30_000 });

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: vi.fn((key: string) => values.get(key) ?? null),
    setItem: vi.fn((key: string, value: string) => void values.set(key, value)),
    removeItem: vi.fn((key: string) => void values.delete(key)),
  };
}

const key = `velun.upload-conflict.${userId}`;

function request(batchId: string | null, signal = new AbortController().signal): ConflictRequest {
  return { file: cloudFile("f", "a.txt"), path: "/a.txt", name: "a.txt", folder: null, batchId, isFolderBatch: true, signal };
}

describe("ConflictPreferences and ConflictPrompts", () => {
  it("a stored value that is not a choice is ignored; an unreadable one writes the console message", () => {
    expect(new ConflictPreferences(userId, memoryStorage({ [key]: "overwrite" })).saved).toBeNull();
    expect(new ConflictPreferences(userId, memoryStorage({ [key]: "skip" })).saved).toBe("skip");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const broken = memoryStorage();
    broken.getItem.mockImplementation(() => {
      throw new Error("denied");
    });
    expect(new ConflictPreferences(userId, broken).saved).toBeNull();
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("'Always do this' with skip answers every later question without asking, until reset", async () => {
    const storage = memoryStorage();
    const prompts = new ConflictPrompts(new ConflictPreferences(userId, storage));
    const first = prompts.request(request("b1"));
    expect(prompts.getSnapshot()).toHaveLength(1);
    expect(prompts.decide({ choice: "skip", remember: true, applyToBatch: false })).toBe(true);
    await expect(first).resolves.toBe("skip");
    expect(storage.values.get(key)).toBe("skip");
    // Another batch, and after a restart.
    await expect(prompts.request(request("b2"))).resolves.toBe("skip");
    await expect(new ConflictPrompts(new ConflictPreferences(userId, storage)).request(request("b3"))).resolves.toBe("skip");
    expect(prompts.preferences!.reset()).toBe(true);
    void prompts.request(request("b4"));
    expect(prompts.getSnapshot()).toHaveLength(1);
  });

  it("closing the dialog skips that file and the rest of its batch, and nothing beyond it", async () => {
    const prompts = new ConflictPrompts(new ConflictPreferences(userId, memoryStorage()));
    const a = prompts.request(request("b1"));
    const b = prompts.request(request("b1"));
    const c = prompts.request(request("b2"));
    prompts.decide(null);
    await expect(a).resolves.toBe("skip");
    await expect(b).resolves.toBe("skip");
    expect(prompts.getSnapshot().map((entry) => entry.request.batchId)).toEqual(["b2"]);
    await expect(prompts.request(request("b1"))).resolves.toBe("skip");
    prompts.decide({ choice: "keep-both", remember: false, applyToBatch: false });
    await expect(c).resolves.toBe("keep-both");
    prompts.finishBatch("b1");
    void prompts.request(request("b1"));
    expect(prompts.getSnapshot()).toHaveLength(1);
  });

  it("a failing storage write answers with the chosen action and decide returns false", async () => {
    const storage = memoryStorage();
    storage.setItem.mockImplementation(() => {
      throw new Error("quota");
    });
    const prompts = new ConflictPrompts(new ConflictPreferences(userId, storage));
    const answer = prompts.request(request("b1"));
    expect(prompts.decide({ choice: "keep-both", remember: true, applyToBatch: false })).toBe(false);
    await expect(answer).resolves.toBe("keep-both");
    expect(prompts.preferences!.saved).toBeNull();
  });

  it("an aborted question is removed and answered skip; cancelAll answers every question skip", async () => {
    const prompts = new ConflictPrompts(null);
    const controller = new AbortController();
    const aborted = prompts.request(request("b1", controller.signal));
    const other = prompts.request(request("b2"));
    controller.abort();
    await expect(aborted).resolves.toBe("skip");
    expect(prompts.getSnapshot()).toHaveLength(1);
    prompts.cancelAll();
    await expect(other).resolves.toBe("skip");
    expect(prompts.getSnapshot()).toEqual([]);
    // Without preferences, asking to remember cannot succeed.
    void prompts.request(request("b3"));
    expect(prompts.decide({ choice: "skip", remember: true, applyToBatch: false })).toBe(false);
  });
});

describe("conflicts met by uploads", () => {
  let native: UploadShell;
  let service: ReturnType<typeof uploadService>;
  let engine: UploadEngine;
  let prompts: ConflictPrompts;

  beforeEach(() => {
    vi.useFakeTimers();
    native = uploadShell();
    service = uploadService();
    engine = new UploadEngine(service.api as unknown as UploadApi, () => {}, {
      userId,
      ensureReady: async () => {},
      onMissingKey: () => {},
    });
    prompts = new ConflictPrompts(new ConflictPreferences(userId, memoryStorage()));
    engine.setConflictResolver(prompts.request as never, (batch) => prompts.finishBatch(batch.id));
    service.api.items.mockResolvedValue({
      folder: null,
      breadcrumbs: [],
      folders: [],
      files: [cloudFile("fa", "a.txt"), cloudFile("fb", "b.txt")],
    });
    const taken = new Set(["a.txt", "b.txt"]);
    const reserve = service.api.reserveUpload.getMockImplementation()!;
    service.api.reserveUpload.mockImplementation(async (input: any) => {
      if (taken.has(input.name)) throw new ApiError(409, "name_conflict");
      return reserve(input);
    });
  });

  afterEach(async () => {
    void engine.dispose().catch(() => {});
    await flush();
    vi.useRealTimers();
    expect(native.violations).toEqual([]);
  });

  const batch = (): TransferBatch => ({ id: crypto.randomUUID(), preparing: false, entries: [], total: 2, direction: "upload", containsFolder: true });

  async function uploadBoth(into: TransferBatch) {
    const jobs = [];
    for (const name of ["a.txt", "b.txt"]) {
      native.sizes.set(`/d/${name}`, 10);
      const entry = { id: name, path: `/d/${name}`, status: "accepted" as const };
      into.entries.push(entry);
      jobs.push(await engine.upload({ path: `/d/${name}`, name, size: 10 }, { folderId: null, archive: false, encrypted: false, batch: into, entry }));
    }
    await flush();
    return jobs;
  }

  it("keep-both for the whole batch: one question for two files, both numbered; a later batch asks again", async () => {
    const jobs = await uploadBoth(batch());
    expect(prompts.getSnapshot().length).toBeGreaterThanOrEqual(1);
    prompts.decide({ choice: "keep-both", remember: false, applyToBatch: true });
    await flush();
    expect(prompts.getSnapshot()).toEqual([]);
    await Promise.all(jobs.map((job) => job.finished));
    expect(jobs.map((job) => job.transfer.name)).toEqual(["a (2).txt", "b (2).txt"]);
    expect(jobs.map((job) => job.transfer.status)).toEqual(["done", "done"]);

    await uploadBoth(batch());
    expect(prompts.getSnapshot().length).toBeGreaterThanOrEqual(1);
    prompts.cancelAll();
  });

  it("skip ends the job done, marks its entry skipped and leaves no record", async () => {
    const into = batch();
    const jobs = await uploadBoth(into);
    prompts.decide({ choice: "skip", remember: false, applyToBatch: true });
    await Promise.all(jobs.map((job) => job.finished));
    expect(into.entries.map((entry) => entry.status)).toEqual(["skipped", "skipped"]);
    expect(jobs.map((job) => job.transfer.status)).toEqual(["done", "done"]);
    expect([...native.journal.values()]).toEqual([]);
  });

  it("new-version stores the intent on the queued record and reserves a version of the existing file", async () => {
    native.sizes.set("/d/a.txt", 10);
    const job = await engine.upload({ path: "/d/a.txt", name: "a.txt", size: 10 }, { folderId: null, archive: false, encrypted: false });
    await flush();
    const queuedRecord = [...native.journal.values()][0]!;
    prompts.decide({ choice: "new-version", remember: false, applyToBatch: false });
    await flush();
    await job.finished;
    expect(native.bridge.sent("upload_journal_write_batch").some(({ changes }) =>
      changes.some(([id, record]: [string, any]) => id === queuedRecord.upload.fileId && record?.versionIntent?.fileId === "fa"),
    )).toBe(true);
    expect(service.api.reserveVersion).toHaveBeenCalledWith("fa", expect.objectContaining({ expectedCurrentVersionId: "fa-v1" }));
    expect(job.transfer).toMatchObject({ status: "done", name: "a.txt" });
  });
});

describe("numberedName", () => {
  it("cuts a long base so that the name takes exactly 255 bytes", () => {
    const name = numberedName(`${"x".repeat(300)}.pdf`, "(version 2)");
    expect(new TextEncoder().encode(name).length).toBe(255);
    expect(name.endsWith(" (version 2).pdf")).toBe(true);
  });

  it("never splits a code point, puts the label at the end without an extension, and refuses a label too long", () => {
    expect(numberedName("Report.pdf", "(version 12)")).toBe("Report (version 12).pdf");
    expect(numberedName("README", "(wersja 3)")).toBe("README (wersja 3)");
    expect(numberedName(".env", "(version 2)")).toBe(".env (version 2)");
    const name = numberedName(`${"é".repeat(200)}.txt`, "(version 2)");
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255);
    expect(name).toMatch(/^é+ \(version 2\)\.txt$/);
    expect(() => numberedName("a.txt", `(${"9".repeat(260)})`)).toThrow("file_name_too_long");
  });
});

describe("countNameCollisions", () => {
  const folders: Record<string, { files: { name: string }[]; folders: { id: string; name: string }[] }> = {
    target: { files: [{ name: "Cafe\u0301.txt" }], folders: [{ id: "photos", name: "Photos" }] },
    photos: { files: [], folders: [{ id: "sub", name: "Sub" }] },
    sub: { files: [{ name: "b.jpg" }], folders: [] },
  };
  const list = vi.fn(async (id: string | null) => folders[id ?? ""] ?? { files: [], folders: [] });

  it("counts files present in the destination (names in NFC) and a file planned twice", async () => {
    const plan = { target: "target", names: new Set<string>() };
    expect(await countNameCollisions({ name: "Café.txt" }, null, { id: "target" }, false, list, plan)).toBe(1);
    const manifest = {
      entries: [
        { kind: "folder", name: "Sub", path: "Sub" },
        { kind: "file", name: "b.jpg", path: "Sub/b.jpg" },
        { kind: "file", name: "c.jpg", path: "Sub/c.jpg" },
        { kind: "file", name: "d.jpg", path: "Missing/d.jpg" },
      ],
    };
    expect(await countNameCollisions({ name: "Photos" }, manifest, { id: "target" }, false, list, plan)).toBe(1);
    // The same file planned again to the same place.
    expect(await countNameCollisions({ name: "c.jpg" }, null, { id: "target" }, false, list, plan)).toBe(0);
    expect(await countNameCollisions({ name: "Photos" }, manifest, { id: "target" }, false, list, plan)).toBe(3);
  });

  it("with the skip-listing flag counts only repeats within the plan", async () => {
    list.mockClear();
    const plan = { target: "new", names: new Set<string>() };
    expect(await countNameCollisions({ name: "Café.txt" }, null, null, true, list, plan)).toBe(0);
    expect(await countNameCollisions({ name: "Cafe\u0301.txt" }, null, null, true, list, plan)).toBe(1);
    expect(list).not.toHaveBeenCalled();
  });
});

describe("ConflictDialog", () => {
  beforeAll(() => {
    Object.defineProperty(HTMLDialogElement.prototype, "showModal", {
      configurable: true,
      value(this: HTMLDialogElement) {
        this.setAttribute("open", "");
      },
    });
  });

  it("starts at 'Upload as newer version' with the links warning and submits the decision", () => {
    const onClose = vi.fn();
    render(<ConflictDialog fileName={"a\u202Eb.txt"} isFolderBatch onClose={onClose} />);
    expect(screen.getByRole("dialog", { name: "A file with this name already exists" })).toBeTruthy();
    const radios = screen.getAllByRole("radio") as HTMLInputElement[];
    expect(radios.map((radio) => radio.value)).toEqual(["new-version", "keep-both", "skip"]);
    expect(radios.every((radio) => radio.name === "conflict-choice")).toBe(true);
    expect(radios[0]!.checked).toBe(true);
    expect(screen.getByText(/will revoke existing links/)).toBeTruthy();
    act(() => fireEvent.click(screen.getByLabelText("Keep both")));
    expect(screen.queryByText(/will revoke existing links/)).toBeNull();
    act(() => fireEvent.click(screen.getByLabelText("Apply to all in this batch")));
    act(() => fireEvent.click(screen.getByRole("button", { name: "Continue" })));
    expect(onClose).toHaveBeenCalledWith({ choice: "keep-both", remember: false, applyToBatch: true });
  });

  it("has no batch option outside a folder batch, and Cancel closes with no decision", () => {
    const onClose = vi.fn();
    render(<ConflictDialog fileName="a.txt" isFolderBatch={false} onClose={onClose} />);
    expect(screen.queryByLabelText("Apply to all in this batch")).toBeNull();
    expect(screen.getByLabelText("Always do this")).toBeTruthy();
    act(() => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    expect(onClose).toHaveBeenCalledWith(null);
  });
});
