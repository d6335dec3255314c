import { describe, expect, it } from "vitest";
import { ReceiptCounter } from "./receiptCounter";

const request = (publicRef: string, completedFiles: number) => ({ publicRef, title: `Bucket ${publicRef}`, completedFiles });

describe("ReceiptCounter", () => {
  it("records on the first poll of a scope and reports only rises afterwards", () => {
    const counter = new ReceiptCounter();
    expect(counter.update("u:t", [request("a", 2), request("b", 5)])).toEqual([]);
    expect(counter.update("u:t", [request("a", 4), request("b", 5), request("c", 1)])).toEqual([
      { publicRef: "a", title: "Bucket a", count: 2 },
      { publicRef: "c", title: "Bucket c", count: 1 },
    ]);
    // A count that fell (files removed) is no arrival, and the lower count is the new base.
    expect(counter.update("u:t", [request("a", 3)])).toEqual([]);
    expect(counter.update("u:t", [request("a", 4)])).toEqual([{ publicRef: "a", title: "Bucket a", count: 1 }]);
  });

  it("starts afresh for another scope", () => {
    const counter = new ReceiptCounter();
    counter.update("u:t", [request("a", 1)]);
    expect(counter.update("v:t", [request("a", 9)])).toEqual([]);
    expect(counter.update("v:t", [request("a", 10)])).toHaveLength(1);
  });
});
