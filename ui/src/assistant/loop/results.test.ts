import { describe, expect, it } from "vitest";
import { fitToolResults, resultValue, toolResult } from "./results";

// A result whose content is exactly `bytes` bytes of UTF-8.
function sized(id: string, bytes: number, extra: Record<string, unknown> = {}) {
  const frame = toolResult(id, { ...extra, text: "" }).content.length;
  return toolResult(id, { ...extra, text: "x".repeat(bytes - frame) });
}

describe("tool results", () => {
  it("wrap values as untrusted data with bidirectional controls escaped", () => {
    const block = toolResult("t", { name: "a\u202Eb" }, true);
    expect(block.content).toBe('{"untrustedData":{"name":"a\\u202eb"}}');
    expect(block.is_error).toBe(true);
    expect(resultValue(block)).toEqual({ name: "a\u202Eb" });
    expect("is_error" in toolResult("t", 1)).toBe(false);
  });

  it("cut three 40,000-byte results to their 21,589-byte share, and keep one of 60,000", () => {
    const three = ["a", "b", "c"].map((id) => sized(id, 40_000, { uploadedCount: 2, uploaded: [{}, {}] }));
    const fitted = fitToolResults(three, "cut");
    for (const block of fitted) {
      const value = resultValue(block) as { truncated: boolean; note: string; summary: object; preview: string };
      expect(value.truncated).toBe(true);
      expect(value.note).toBe("cut");
      expect(value.summary).toEqual({ uploadedCount: 2, uploadedBytes: 0, skippedCount: 0, notVerifiedCount: 0, originalsKept: false });
      expect(new TextEncoder().encode(value.preview).length).toBeLessThanOrEqual(Math.floor(21_589 / 6));
    }
    // What the smaller results leave goes to the larger ones: only the largest is cut.
    const exact = [sized("a", 30_000), sized("b", 21_589), sized("c", 21_590)];
    expect(fitToolResults(exact, "cut").map((block, index) => block === exact[index])).toEqual([false, true, true]);
    const one = sized("a", 60_000);
    expect(fitToolResults([one], "cut")[0]).toBe(one);
  });

  it.each([
    ["300 tiny results", Array.from({ length: 300 }, (_, n) => sized(`t${n}`, 120)), 0],
    ["299 tiny results and a large one", [...Array.from({ length: 299 }, (_, n) => sized(`t${n}`, 120)), sized("big", 200_000)], 1],
    ["300 results of 2 KB", Array.from({ length: 300 }, (_, n) => sized(`t${n}`, 2_000)), 300],
  ])("keep %s whole or cut them with a preview", (_name, results, cut) => {
    const fitted = fitToolResults(results, "cut");
    const values = fitted.map((block) => resultValue(block) as { truncated?: boolean; preview?: string });
    expect(values.filter((value) => value.truncated === true)).toHaveLength(cut);
    for (const value of values.filter((one) => one.truncated === true)) expect(value.preview!.length).toBeGreaterThanOrEqual(64);
    fitted.forEach((block, index) => expect(block.tool_use_id).toBe(results[index]!.tool_use_id));
    const whole = fitted.filter((block, index) => block === results[index]);
    expect(whole).toHaveLength(results.length - cut);
  });

  it("keep a round within its budget while the results are few enough to share it", () => {
    const sizes = [70_000, 40_000, 9_000, 3_000, 500, 500];
    const fitted = fitToolResults(sizes.map((bytes, n) => sized(`r${n}`, bytes)), "cut");
    const total = fitted.reduce((sum, block) => sum + new TextEncoder().encode(block.content).length, 0);
    expect(total).toBeLessThanOrEqual(65_536);
    expect(fitted.map((block) => (resultValue(block) as { truncated?: boolean }).truncated === true)).toEqual([true, true, false, false, false, false]);
  });

  it("keep the error flag and row counts of a cut rename result", () => {
    const rows = [{ name: "a" }, { name: "b", error: "x" }, { name: "c", skipped: "no" }];
    const big = toolResult("r", { renamed: rows, pad: "ż".repeat(40_000) }, true);
    const [cut] = fitToolResults([big], "cut");
    expect(cut!.is_error).toBe(true);
    expect((resultValue(cut!) as { summary: object }).summary).toEqual({ done: 1, skipped: 1, failed: 1 });
  });
});
