import { englishCatalogue } from "./en";
import { polishCatalogue } from "./pl";
import { englishPhrases, polishPhrases } from "./phrases";
import { describeTree } from "./treeShape";

// The totals of a catalogue: its sections, the keys standing directly in
// them, and its values by kind.
function totals(tree: object, phrases: ReadonlySet<unknown>) {
  const sections = Object.values(tree) as object[];
  const values = describeTree(tree, phrases).filter((entry) => entry.kind !== "group");
  const byKind = (kind: string) => values.filter((entry) => entry.kind === kind).length;
  return {
    sections: sections.length,
    sectionKeys: sections.reduce((sum, section) => sum + Object.keys(section).length, 0),
    values: values.length,
    text: byKind("text"),
    function: byKind("function"),
    list: byKind("list"),
    phrase: byKind("phrase"),
  };
}

// Both catalogues have the same shape; what that shape holds is the
// catalogue's business, not a number this test keeps.
describe("catalogue totals", () => {
  const english = totals(englishCatalogue, new Set<unknown>(Object.values(englishPhrases)));
  const polish = totals(polishCatalogue, new Set<unknown>(Object.values(polishPhrases)));

  it("are the same in both languages", () => {
    expect(polish).toEqual(english);
  });

  it("leave no section empty and every value of a known kind", () => {
    for (const tree of [englishCatalogue, polishCatalogue]) {
      for (const section of Object.values(tree) as object[]) expect(Object.keys(section).length).toBeGreaterThan(0);
    }
    expect(english.values).toBe(english.text + english.function + english.list + english.phrase);
  });
});
