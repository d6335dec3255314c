import {
  emptyTypeBuffer,
  filterRows,
  foldForSearch,
  typeIntoBuffer,
  typeToSelectMatch,
} from "./search";

describe("folding for search", () => {
  it.each([
    ["Żółć.txt", "zolc.txt"],
    ["Łódź", "lodz"],
    ["CAFÉ", "cafe"],
    ["ﬁle", "ﬁle"],
    ["Ａ", "ａ"],
  ])("%j folds to %j", (text, folded) => {
    expect(foldForSearch(text)).toBe(folded);
  });
});

describe("filter", () => {
  const rows = [
    { id: "1", name: "Żółć.txt", description: null },
    { id: "2", name: "report.pdf", description: "Quarterly Zółw notes" },
    { id: "3", name: "photo.jpg" },
  ];

  it.each([
    ["", ["1", "2", "3"]],
    ["   ", ["1", "2", "3"]],
    [" zolc ", ["1"]],
    ["ZOLW", ["2"]],
    ["o", ["1", "2", "3"]],
    ["missing", []],
  ])("%j shows %j", (filter, ids) => {
    expect(filterRows(rows, filter).map((row) => row.id)).toEqual(ids);
  });
});

describe("type-to-select", () => {
  const rows = ["apple", "Ąpricot", "banana", "Łabędź", "apex"].map((name, i) => ({ id: String(i), name }));

  it.each<[string, string | null, string, string | null]>([
    ["typing a letter keeps the lead when it matches", "0", "a", "0"],
    ["an accented name is found without its accent", null, "apr", "1"],
    ["a name beginning with Ł is found by typing l", null, "l", "3"],
    ["the search wraps around past the end", "3", "ap", "4"],
    ["the search wraps to the start", "4", "b", "2"],
    ["no match changes nothing", "2", "zz", null],
  ])("%s", (_, lead, text, match) => {
    expect(typeToSelectMatch(rows, lead, text)).toBe(match);
  });

  it("keys within 900 ms extend the buffer; a later key starts again", () => {
    let buffer = typeIntoBuffer(emptyTypeBuffer, "a", 10_000);
    buffer = typeIntoBuffer(buffer, "p", 10_899);
    expect(buffer.text).toBe("ap");
    buffer = typeIntoBuffer(buffer, "p", 11_799);
    expect(buffer).toEqual({ text: "p", at: 11_799 });
  });
});
