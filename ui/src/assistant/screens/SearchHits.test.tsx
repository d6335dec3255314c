import { fireEvent, render, screen } from "@testing-library/react";
import { answerSearchHits, SearchHitCards, type SearchResult } from "./SearchHits";

vi.setConfig({ testTimeout: 30_000 });

const cloudHit = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  type: "file",
  path: "Work › 2024",
  file: { id, name, encrypted: false, privacyLevel: "standard", size: 2048, updatedAt: 1_700_000_000, folderId: "f9", ...extra },
});
const localEntry = (path: string, kind = "file") => ({ path, name: path.split("/").pop(), kind, size: 10, modified: "1700000000" });

const results: SearchResult[] = [
  { toolName: "search_cloud", value: [cloudHit("c1", "Budget.xlsx"), cloudHit("c2", "Notes.txt"), { id: "c3", name: "Vault plan.pdf", kind: "file" }] },
  { toolName: "find_local", value: { items: [localEntry("/home/ala/Documents/Budget.xlsx"), localEntry("/home/ala/Desktop/Photos", "folder")] } },
  { toolName: "search_cloud", value: [cloudHit("e1", "Error.txt")], isError: true },
  { toolName: "search_cloud", value: { items: [{ id: "s1", name: "Stored.txt" }], count: 1, refetchRequired: true } },
  { toolName: "list_local", value: { items: [localEntry("/home/ala/Listed.txt")] } },
];

describe("answerSearchHits", () => {
  it.each([
    ["names nothing", "I could not find it.", []],
    ["keeps the order of first mention", "See Vault plan.pdf and Notes.txt.", ["cloud:c3", "cloud:c2"]],
    ["cuts at three, each once by kind and id", "Budget.xlsx, Notes.txt, Photos, Budget.xlsx again", ["cloud:c1", "local:/home/ala/Documents/Budget.xlsx", "cloud:c2"]],
    ["ignores errors, stored hits and other tools", "Error.txt Stored.txt Listed.txt", []],
  ])("%s", (_, answer, expected) => {
    expect(answerSearchHits(answer, results).map((hit) => `${hit.kind}:${hit.id}`)).toEqual(expected);
  });
});

describe("SearchHitCards", () => {
  it("offers open and download for a cloud file, and show for a local item", () => {
    const hits = answerSearchHits("Budget.xlsx and Photos", results.slice(0, 2));
    const onOpen = vi.fn();
    const onDownload = vi.fn();
    const onShow = vi.fn();
    const { container } = render(<SearchHitCards hits={hits} onOpen={onOpen} onDownload={onDownload} onShow={onShow} />);
    const cards = container.querySelectorAll(".assistant-search-hit");
    expect(cards).toHaveLength(3);
    expect(cards[0]!.querySelector(".assistant-search-hit-place")!.textContent).toBe("Velun › Work › 2024");
    expect(cards[0]!.querySelector(".assistant-search-hit-meta")!.textContent).toContain("2 KB");
    expect(cards[1]!.querySelector(".assistant-search-hit-place")!.textContent).toBe("This computer › Documents");
    expect(cards[2]!.querySelector(".assistant-search-hit-place")!.textContent).toBe("This computer › Desktop");

    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(onOpen).toHaveBeenCalledWith(expect.objectContaining({ id: "c1", file: { id: "c1", folderId: "f9" } }));
    fireEvent.click(screen.getByRole("button", { name: "Download to this computer" }));
    expect(onDownload).toHaveBeenCalledWith("c1");
    fireEvent.click(screen.getAllByRole("button", { name: "Show in folder" })[1]!);
    expect(onShow).toHaveBeenCalledWith("/home/ala/Desktop/Photos");
  });
});
