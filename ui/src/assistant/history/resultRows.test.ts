import { describe, expect, it } from "vitest";
import { toolResult } from "../loop/results";
import { resultRows, type PlanItemLike } from "./resultRows";

const item = (id: string, name: string, extra: Partial<PlanItemLike> = {}): PlanItemLike => ({
  action: { id, name, input: {} },
  label: `/home/u/${id}`,
  destination: "Velun",
  size: 5,
  ...extra,
});
const rowsOf = (items: PlanItemLike[], results: ReturnType<typeof toolResult>[]) =>
  resultRows({ items, results }, "SKIPPED", "FAILED", "DONE", "CANCELLED");

describe("result rows", () => {
  it("counts a result that is only a skip text as skipped", () => {
    const { rows, counts } = rowsOf([item("m", "move_local")], [toolResult("m", "Skipped: the user did not approve this change.")]);
    expect(rows[0]!.status).toBe("skipped");
    expect(counts).toMatchObject({ done: 0, skipped: 1 });
  });

  it("gives two done rows and one failed row for an upload with one unverified file", () => {
    const upload = item("u", "upload", {
      children: [
        { id: "u:a", label: "/d/a.txt", size: 3 },
        { id: "u:b", label: "/d/b.txt", size: 4 },
        { id: "u:c", label: "/d/c.txt", size: 9 },
      ],
    });
    const value = { completed: { uploaded: [{ path: "/d/a.txt" }, { path: "/d/b.txt", size: 40 }], skipped: [], notVerified: ["/d/c.txt"] }, error: "Network down" };
    const { rows, counts, uploaded, destination } = rowsOf([upload], [toolResult("u", value, true)]);
    expect(rows.map((row) => [row.name, row.status, row.size])).toEqual([
      ["a.txt", "done", 3],
      ["b.txt", "done", 40],
      ["c.txt", "failed", undefined],
    ]);
    expect(rows[2]!.reason).toBe("Network down");
    expect(counts).toMatchObject({ done: 2, failed: 1 });
    expect([uploaded, destination]).toEqual([2, "Velun"]);
  });

  it("reads rename rows as before → after, with their own failures and skips", () => {
    const renamed = [
      { source: "/d/a", currentName: "a", name: "b" },
      { source: "/d/c", currentName: "c", name: "d", error: "name_conflict" },
      { source: "/d/e", currentName: "e", name: "f", skipped: "assistant_approval_required" },
    ];
    const { rows } = rowsOf([item("r", "rename_local")], [toolResult("r", { renamed, targets: [] }, true)]);
    expect(rows.map((row) => row.status)).toEqual(["done", "failed", "skipped"]);
    expect(rows[0]!.reason).toBe("a → b");
  });

  it("is stopped when every row was skipped by a stop, and pending for an upload without records", () => {
    const upload = item("u", "upload");
    const stoppedValue = { uploaded: [], skipped: ["/d/a.txt"], stopped: true };
    expect(rowsOf([upload], [toolResult("u", stoppedValue)]).stopped).toBe(true);
    expect(rowsOf([upload], [toolResult("u", "queued")]).rows[0]!.status).toBe("pending");
    expect(rowsOf([item("t", "trash_local")], [toolResult("t", "No such file", true)]).rows[0]).toMatchObject({
      status: "failed",
      reason: "No such file",
    });
  });
});
