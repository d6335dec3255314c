import { describe, expect, it } from "vitest";
import { assistantShortcuts } from "../assistant/screens/shortcuts";
import { assistantSystemPrompt } from "../assistant/contract/prompt";
import { toolDescriptions } from "../assistant/contract/toolDescriptions";
import { commandForKey, commandShortcutLabels, type FileCommand, type KeyPress } from "../workspace/mainWindow/fileCommands";
import { shortcutDisplayText, suggestedShortcut } from "../desktop/shortcut/accelerator";
import { englishCatalogue } from "./en";
import { polishCatalogue } from "./pl";

// Words and symbols of another desktop that a user of this one must not read.
const foreign: [string, RegExp][] = [
  ["macOS", /mac\s?OS/i],
  ["Mac", /\bMac(a|u|iem|ach|ów|om)?\b/],
  ["Finder", /Finder/i],
  ["Keychain", /Keychain/i],
  ["iCloud", /iCloud/i],
  ["Time Machine", /Time Machine/i],
  ["Cmd", /\bCmd\b|\bCommand\+|\bOption\b/],
  ["key symbol", /[⌘⌥⇧⌫]/],
];

// Names of the model contract, which stay as they are.
const contractNames = /\b(whole_mac|set_finder_tags)\b/g;

function foreignWords(text: string): string[] {
  const plain = text.replace(contractNames, "");
  return foreign.filter(([, pattern]) => pattern.test(plain)).map(([name]) => name);
}

// Every text of a catalogue tree with its path; a function of parameters is
// read through its source, which holds its template.
function texts(tree: unknown, path: string): [string, string][] {
  if (typeof tree === "string") return [[path, tree]];
  if (typeof tree === "function") return [[path, String(tree)]];
  if (tree === null || typeof tree !== "object") return [];
  return Object.entries(tree).flatMap(([key, value]) => texts(value, `${path}.${key}`));
}

function offenders(entries: [string, string][]): string[] {
  return entries.flatMap(([path, text]) => {
    const words = foreignWords(text);
    return words.length === 0 ? [] : [`${path}: ${words.join(", ")}`];
  });
}

describe("platform words in what users read", () => {
  it.each([
    ["English", englishCatalogue],
    ["Polish", polishCatalogue],
  ])("the %s catalogue names no other desktop's words or key symbols", (_, catalogue) => {
    expect(offenders(texts(catalogue, "catalogue"))).toEqual([]);
  });

  it("the assistant's instructions describe this computer, keeping the tool names", () => {
    expect(offenders(texts({ assistantSystemPrompt, toolDescriptions }, "prompt"))).toEqual([]);
  });

  it("shortcut labels and the suggested shortcut's display use this desktop's keys", () => {
    const labels: [string, string][] = [
      ...Object.entries(commandShortcutLabels).map(([command, label]): [string, string] => [command, label]),
      ...Object.entries(assistantShortcuts),
      ["suggested en", shortcutDisplayText(suggestedShortcut, englishCatalogue.desktop.keys)],
      ["suggested pl", shortcutDisplayText(suggestedShortcut, polishCatalogue.desktop.keys)],
    ];
    expect(offenders(labels)).toEqual([]);
    expect(shortcutDisplayText(suggestedShortcut, englishCatalogue.desktop.keys)).toBe("Ctrl+Alt+Super+K");
    expect(englishCatalogue.desktop.suggestedShortcut).toContain("Ctrl+Alt+Super+K");
    expect(polishCatalogue.desktop.suggestedShortcut).toContain("Ctrl+Alt+Super+K");
  });

  it("foreignWords catches each word and spares the contract's names", () => {
    expect(foreignWords("The key stays on your Mac")).toEqual(["Mac"]);
    expect(foreignWords("Szyfrowane na Twoim Macu")).toEqual(["Mac"]);
    expect(foreignWords("Pokaż w Finderze ⌘⇧K")).toEqual(["Finder", "key symbol"]);
    expect(foreignWords("request_access with whole_mac; set_finder_tags applies")).toEqual([]);
    expect(foreignWords("Machine learning in the Trash")).toEqual([]);
  });
});

// Each label is read back as a key press: a label that drifts from the
// bindings no longer finds its command.
function pressOf(label: string): KeyPress {
  const parts = label.split("+");
  const key = parts.at(-1) ?? "";
  const letter = /^[A-Z]$/.test(key);
  return {
    key: letter ? key.toLowerCase() : key,
    code: letter ? `Key${key}` : key,
    ctrlKey: parts.includes("Ctrl"),
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
    metaKey: false,
  };
}

describe("shortcut labels", () => {
  it.each(Object.entries(commandShortcutLabels))("%s's label %s runs it", (command, label) => {
    const context = { editing: false, inList: true, inTrash: false };
    expect(commandForKey(pressOf(label), context)).toBe(command as FileCommand);
  });
});
