import { englishCatalogue } from "./en";
import { polishCatalogue } from "./pl";
import { englishPhrases, polishPhrases } from "./phrases";
import { describeTree } from "./treeShape";

// The whole tree, both languages: the section count, the keys standing
// directly in sections, and every value by kind.
describe.each([
  ["English", englishCatalogue as object, new Set<unknown>(Object.values(englishPhrases))],
  ["Polish", polishCatalogue as object, new Set<unknown>(Object.values(polishPhrases))],
])("%s catalogue totals", (_name, tree, phrases) => {
  it("has 41 sections, 1,042 section keys and 1,188 values of the expected kinds", () => {
    const sections = Object.values(tree) as object[];
    expect(sections).toHaveLength(41);
    expect(sections.reduce((sum, section) => sum + Object.keys(section).length, 0)).toBe(1042);
    const values = describeTree(tree, phrases).filter((entry) => entry.kind !== "group");
    const byKind = (kind: string) => values.filter((entry) => entry.kind === kind).length;
    expect({
      all: values.length,
      text: byKind("text"),
      function: byKind("function"),
      list: byKind("list"),
      phrase: byKind("phrase"),
    }).toEqual({ all: 1188, text: 1018, function: 152, list: 11, phrase: 7 });
  });
});
