import { describe, expect, it } from "vitest";
import type { Message } from "../contract/messages";
import { approvalMode } from "./approval";
import { contentConsentAvailable } from "./consent";
import { DiskLock } from "./diskLock";
import { documentUploadFolder, isDocumentName } from "./steering";
import type { PreparedItem } from "../loop/plan";

const user = (text: string): Message => ({ role: "user", content: text }) as Message;
const assistant = (text: string): Message => ({ role: "assistant", content: [{ type: "text", text }] }) as Message;

describe("document-upload requests", () => {
  it.each([
    [["Wrzuć umowy z Pulpitu"], "Umowy"],
    [["Prześlij FAKTURY"], "Faktury"],
    [["Wyślij rachunków kilka"], "Rachunki"],
    [["please upload my invoices"], "Faktury"],
    [["send the contract"], "Umowy"],
    [["put bills there"], "Rachunki"],
    [["Dodaj umowę"], "Umowy"],
    [["pokaż faktury"], null],
    [["wrzuć zdjęcia"], null],
    [["wrzuć faktury", "a teraz posprzątaj"], null],
    [["wrzuć faktury", "ale tylko z marca"], "Faktury"],
    [["wrzuć faktury", "Sprawdź jeszcze Pobrane"], "Faktury"],
    [["wrzuć faktury", "tylko rachunki wrzuć"], "Rachunki"],
  ] as const)("%j goes to %s", (texts, folder) => {
    const messages = texts.flatMap((text, index) => (index === 0 ? [user(text)] : [assistant("ok"), user(text)]));
    expect(documentUploadFolder(messages)).toBe(folder);
  });

  it("reads only the typed text, not the attached context", () => {
    const message = {
      role: "user",
      content: [
        { type: "text", text: "wrzuć to" },
        { type: "text", text: '{"fileContext":{"selectedItems":[{"name":"faktura.pdf"}]}}' },
      ],
    } as Message;
    expect(documentUploadFolder([message])).toBeNull();
  });

  it.each([
    ["umowa.pdf", true],
    ["Umowa.DOCX", true],
    ["notes.pages", true],
    ["skan faktury.jpg", true],
    ["Scan_001.HEIC", true],
    ["photo.jpg", false],
    ["skany.png", false],
    ["archive.zip", false],
    ["pdf", false],
  ])("%s is a document: %s", (name, expected) => {
    expect(isDocumentName(name)).toBe(expected);
  });
});

describe("folders that may receive content consent", () => {
  it.each([
    ["/home/u/Documents", true],
    ["/home/u/Documents/Work", true],
    ["/home/u", false],
    ["/home", false],
    ["/", false],
    ["", false],
    ["/media", false],
    ["/mnt", false],
    ["/run/media", false],
    ["/home/other", false],
    ["/home/other/Docs", true],
    ["/media/u", false],
    ["/media/u/USB", false],
    ["/media/u/USB/Docs", true],
    ["/run/media/u/USB", false],
    ["/run/media/u", false],
    ["/mnt/disk", false],
    ["/mnt/disk/Docs", true],
    ["/srv/data", true],
  ])("%s: %s", (path, expected) => {
    expect(contentConsentAvailable(path, "/home/u")).toBe(expected);
  });

  it("without a known home folder, every folder directly in /home is still refused", () => {
    expect(contentConsentAvailable("/home/someone", null)).toBe(false);
    expect(contentConsentAvailable("/home/someone/Docs", null)).toBe(true);
  });
});

describe("the disk turn", () => {
  it("serves waiters first in, first out and tells each who blocks it", async () => {
    const lock = new DiskLock<string>();
    const signal = new AbortController().signal;
    const order: string[] = [];
    const blockedBy: Record<string, (string | null)[]> = { b: [], c: [] };
    const releaseA = await lock.acquire("a", signal);
    const b = lock.acquire("b", signal, (by) => blockedBy.b!.push(by)).then((release) => (order.push("b"), release));
    const c = lock.acquire("c", signal, (by) => blockedBy.c!.push(by)).then((release) => (order.push("c"), release));
    releaseA();
    (await b)();
    (await c)();
    expect(order).toEqual(["b", "c"]);
    expect(blockedBy.b![0]).toBe("a");
    expect(blockedBy.c).toContain("b");
    expect(lock.held).toBe(false);
  });

  it("lets a waiter give up its place", async () => {
    const lock = new DiskLock<string>();
    const release = await lock.acquire("a", new AbortController().signal);
    const abort = new AbortController();
    const waiting = lock.acquire("b", abort.signal);
    abort.abort(new Error("stopped"));
    await expect(waiting).rejects.toThrow("stopped");
    release();
    expect(lock.held).toBe(false);
  });

  it("names the previous holder while the next one still prepares", async () => {
    let finishPreparation!: () => void;
    const lock = new DiskLock<string>({
      prepare: (owner) => (owner === "b" ? new Promise<void>((resolve) => (finishPreparation = resolve)) : Promise.resolve()),
    });
    const signal = new AbortController().signal;
    const releaseA = await lock.acquire("a", signal);
    const b = lock.acquire("b", signal);
    releaseA();
    await Promise.resolve();
    const seen: (string | null)[] = [];
    const c = lock.acquire("c", signal, (by) => seen.push(by));
    expect(seen[0]).toBe("a");
    finishPreparation();
    (await b)();
    (await c)();
  });
});

describe("the approval mode", () => {
  const trash = (extra: Partial<PreparedItem>): PreparedItem => ({
    action: { id: "t", name: "trash_local", input: { path: "/a" } },
    label: "/a",
    destination: "",
    size: 1,
    verified: false,
    snapshot: null,
    ...extra,
  });
  it.each([
    ["enter on a trash card", [trash({})], ["t"], "enter", "ignored"],
    ["a click on an unverified trash", [trash({})], ["t"], "click", "confirm"],
    ["a click on a verified trash", [trash({ verified: true })], ["t"], "click", "approve"],
    ["a trash waiting for its upload", [trash({ awaitingUpload: true })], ["t"], "click", "approve"],
    ["an unselected trash", [trash({})], [], "click", "approve"],
  ] as const)("%s", (_name, items, selected, via, mode) => {
    expect(approvalMode(items, selected, via)).toBe(mode);
  });
});
