import { TransferSources } from "./transferSources";
import { fileRow } from "./testing/rows";

const upload = (id: string, name: string) => ({ id, name, direction: "upload" as const });
const download = (id: string, name: string) => ({ id, name, direction: "download" as const });

describe("transfer sources", () => {
  it("records the upload of each path whose name is unique", () => {
    const sources = new TransferSources();
    const watch = sources.watchUploads(["old"], ["/home/me/a.txt", "C:\\docs\\b.txt", "/x/dir/"], "folder-1", true);
    watch.see([upload("old", "a.txt"), upload("t1", "a.txt")]);
    watch.see([upload("t1", "a.txt"), upload("t2", "b.txt"), download("t3", "b.txt"), upload("t4", "dir")]);
    watch.finish();
    expect(sources.get("t1")).toEqual({ kind: "upload", path: "/home/me/a.txt", target: "folder-1", archive: true });
    expect(sources.get("t2")).toEqual({ kind: "upload", path: "C:\\docs\\b.txt", target: "folder-1", archive: true });
    expect(sources.get("t4")).toMatchObject({ path: "/x/dir/" });
    expect(sources.get("old")).toBeUndefined();
    expect(sources.get("t3")).toBeUndefined();
  });

  it.each([
    ["two paths with the same name", ["/one/same.txt", "/two/same.txt"], [upload("t1", "same.txt")]],
    ["two new uploads with the same name", ["/one/same.txt"], [upload("t1", "same.txt"), upload("t2", "same.txt")]],
  ])("records nothing for %s", (_, paths, transfers) => {
    const sources = new TransferSources();
    const watch = sources.watchUploads([], paths, null, false);
    watch.see(transfers);
    watch.finish();
    expect(sources.get("t1")).toBeUndefined();
    expect(sources.get("t2")).toBeUndefined();
  });

  it("records the first new download of the file and prunes what is no longer listed", () => {
    const sources = new TransferSources();
    const file = fileRow("f", { name: "photo.jpg" });
    const transfers = [download("old", "photo.jpg"), upload("u", "photo.jpg"), download("d1", "photo.jpg")];
    expect(sources.recordDownload(["old"], transfers, file)).toBe("d1");
    expect(sources.get("d1")).toEqual({ kind: "download", file });
    expect(sources.recordDownload(["old", "d1"], transfers, file)).toBeUndefined();
    sources.prune(["other"]);
    expect(sources.get("d1")).toBeUndefined();
  });

  it("forgets one transfer", () => {
    const sources = new TransferSources();
    sources.recordDownload([], [download("d1", "x.txt")], fileRow("x"));
    sources.forget("d1");
    expect(sources.get("d1")).toBeUndefined();
  });
});
