import { render } from "@testing-library/react";
import type { PreparedItem } from "../loop/plan";
import { ExecutionProgress, executionFigures } from "./ExecutionProgress";

vi.setConfig({ testTimeout: 30_000 });

function item(id: string, name: string, input: Record<string, unknown>, extra: Partial<PreparedItem> = {}): PreparedItem {
  return { action: { id, name, input } as PreparedItem["action"], label: "", destination: "", size: 1000, verified: false, snapshot: null, ...extra };
}

const children = [1, 2, 3].map((index) => ({ id: `c${index}`, label: `/home/ala/Desktop/Old/${index}.txt`, size: 100 }));
const desktopUpload = item("u", "upload", { sourcePath: "/home/ala/Desktop/Old" }, { children, size: 300 });
const folderUpload = item("v", "upload", { sourcePath: "/srv/data" }, { folderInfo: { name: "data", cloud: false, fileCount: 7 }, size: 700 });
const trash = item("t", "trash_local", { path: "/home/ala/Desktop/a" });

describe("executionFigures", () => {
  it.each([
    ["counts the transfer items' files and bytes without progress", [desktopUpload, folderUpload, trash], null, { filesTotal: 10, filesDone: 0, bytesTotal: 1000 }],
    ["takes the progress totals and clamps what is done", [desktopUpload], { done: 9, total: 4, bytesTotal: 50, bytesDone: 80 }, { filesTotal: 4, filesDone: 4, bytesTotal: 50, bytesDone: 50 }],
    ["counts items when nothing is transferred", [trash, trash], { done: 1, total: 0 }, { filesTotal: 0, filesDone: 0, bytesTotal: 0 }],
    ["falls back to the item count", [trash, trash], null, { filesTotal: 2, bytesTotal: 0 }],
  ] as const)("%s", (_, items, progress, expected) => {
    expect(executionFigures(items, progress)).toMatchObject(expected);
  });
});

describe("ExecutionProgress", () => {
  it("names the Desktop when every upload comes from it, and shows bytes when known", () => {
    const { container } = render(<ExecutionProgress items={[desktopUpload, trash]} progress={{ done: 1, total: 3, bytesDone: 100, bytesTotal: 300 }} />);
    expect(container.querySelector("h3")!.textContent).toBe("Tidying Desktop");
    expect(container.querySelector("progress")!.getAttribute("value")).toBe(String(1 / 3));
    expect(container.textContent).toContain("1 of 3 files");
    expect(container.querySelector("section")!.getAttribute("aria-live")).toBe("polite");
  });

  it("uses the plain title for other plans", () => {
    const { container } = render(<ExecutionProgress items={[folderUpload]} progress={null} />);
    expect(container.querySelector("h3")!.textContent).toBe("Carrying out the plan");
  });
});
