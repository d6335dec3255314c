import list from "./executableExtensions.json";
import { executableExtensions } from "./executableExtensions";
import {
  badgeText,
  extensionOf,
  fileNameOf,
  folderSummaryOf,
  isSafeToOpen,
  isUnlimitedQuota,
  kindOf,
  storageRatio,
} from "./fileKinds";

describe("kinds, badges and what may be opened", () => {
  it.each([
    // name, kind, badge, safe to open
    ["archive.tar.gz", "archive", "GZ", true],
    ["photo.JPEG", "image", "JPEG", true],
    ["notes.markdown", "text", null, true],
    ["README", "other", null, false],
    [".bashrc", "other", null, false],
    ["memo.", "other", null, false],
    ["Setup.PKG", "other", "PKG", false],
    ["Tool.app", "other", "APP", false],
    ["notes.txt", "text", "TXT", true],
    ["Movie.mov", "video", "MOV", true],
    ["Report.pdf", "pdf", "PDF", true],
    ["budget.xlsx", "sheet", "XLSX", true],
    ["deck.key", "slides", "KEY", true],
    ["song.flac", "audio", "FLAC", true],
    ["main.rs", "code", "RS", true],
    ["script.py", "code", "PY", false],
    ["image.dmg", "archive", "DMG", false],
    ["data.bin2", "other", "BIN2", true],
    ["weird.é", "other", null, true],
    // Launchers and packages of Linux desktops run code when opened.
    ["Firefox.desktop", "other", null, false],
    ["Editor.AppImage", "other", null, false],
    ["tool_1.0_amd64.deb", "other", "DEB", false],
    ["tool-1.0.x86_64.rpm", "other", "RPM", false],
    ["app.flatpakref", "other", null, false],
    ["repo.flatpakrepo", "other", null, false],
    ["thing.snap", "other", "SNAP", false],
  ])("%s", (name, kind, badge, safe) => {
    expect(kindOf(name)).toBe(kind);
    expect(badgeText(name)).toBe(badge);
    expect(isSafeToOpen(name)).toBe(safe);
  });

  it("reads the extension after the last dot, lower-cased", () => {
    expect(extensionOf("A.B.TXT")).toBe("txt");
    expect(extensionOf("no-dot")).toBeNull();
  });

  it("keeps the 48 extensions first, in their order, and the Linux ones after them", () => {
    expect(executableExtensions).toEqual(list);
    expect(executableExtensions).toHaveLength(55);
    expect(executableExtensions.slice(0, 3)).toEqual(["app", "command", "tool"]);
    expect(executableExtensions[47]).toBe("run");
    expect(executableExtensions.slice(48)).toEqual([
      "desktop",
      "appimage",
      "deb",
      "rpm",
      "flatpakref",
      "flatpakrepo",
      "snap",
    ]);
    expect(new Set(executableExtensions).size).toBe(executableExtensions.length);
    expect(executableExtensions.every((extension) => /^[a-z0-9]+$/.test(extension))).toBe(true);
  });
});

describe("fileNameOf", () => {
  it.each([
    ["C:\\a\\b.txt", "b.txt"],
    ["/home/me/Downloads/b.txt", "b.txt"],
    ["/home/me/Downloads/", ""],
    ["mixed/a\\b.txt", "b.txt"],
    ["plain.txt", "plain.txt"],
  ])("%s gives %j", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe("folderSummaryOf", () => {
  it.each([
    [{ fileCount: 3, size: 1200 }, { count: 3, size: 1200 }],
    [{ fileCount: 0, size: 0, name: "x" }, { count: 0, size: 0 }],
    [{ fileCount: "3", size: 1200 }, null],
    [{ fileCount: 3 }, null],
    [{ fileCount: Number.NaN, size: 1 }, null],
    [null, null],
    ["entry", null],
  ])("%j gives %j", (entry, expected) => {
    expect(folderSummaryOf(entry)).toEqual(expected);
  });
});

describe("storageRatio", () => {
  it.each([
    [950, 1000, 0.95],
    [1200, 1000, 1],
    [-5, 1000, 0],
    [5, 0, 0],
    [5, -1, 0],
    [5, Number.NaN, 0],
    [Number.NaN, 1000, 0],
    [0, 1000, 0],
  ])("used %d of %d is %d", (used, quota, ratio) => {
    expect(storageRatio(used, quota)).toBe(ratio);
  });

  it("treats a quota of at least 10^15 bytes as unlimited", () => {
    expect([1e15, 1e15 - 1, Infinity].map(isUnlimitedQuota)).toEqual([true, false, false]);
  });
});
