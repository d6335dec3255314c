import { render } from "@testing-library/react";
import { shareHost, webHost } from "../../api/config";
import { isProductLink, Markdown } from "./Markdown";

vi.setConfig({ testTimeout: 30_000 });

function renderMarkdown(text: string): HTMLElement {
  const { container } = render(<Markdown text={text} />);
  return container.querySelector<HTMLElement>(".assistant-markdown")!;
}

describe("isProductLink", () => {
  it.each([
    [`https://${webHost}/pricing`, true],
    [`https://${shareHost}/s/abc#key`, true],
    [`https://${webHost.toUpperCase()}/`, true],
    [`http://${webHost}/`, false],
    [`https://user@${webHost}/`, false],
    [`https://user:pass@${shareHost}/s/x`, false],
    [`https://${webHost}.evil.example/`, false],
    [`https://evil.example/${webHost}`, false],
    [`https://${webHost}:8443/`, false],
    ["javascript:alert(1)", false],
    ["not a url", false],
  ])("%s → %s", (url, expected) => {
    expect(isProductLink(url)).toBe(expected);
  });
});

describe("Markdown", () => {
  // 4,000 nested quotes are a 4 KB answer; lists cost more text per level.
  const nestedList = Array.from({ length: 1_000 }, (_, level) => `${"  ".repeat(level)}- l${level}`).join("\n");
  it.each([
    ["quotes", ">".repeat(4_000) + " deep", "blockquote", "> deep"],
    ["lists", nestedList, "ul", "- l999"],
  ])("shows nesting of %s past its limit as text", (_kind, answer, tag, deepest) => {
    const root = renderMarkdown(answer);
    const nested = root.querySelectorAll(tag);
    expect(nested.length).toBeGreaterThan(1);
    expect(nested.length).toBeLessThanOrEqual(16);
    expect(root.textContent).toContain(deepest);
  });

  it("never creates HTML or images from the text", () => {
    const root = renderMarkdown('<img src=x onerror=alert(1)> <b>bold</b>\n\n![photo](https://velun.app/a.png)');
    expect(root.querySelector("img, b, script")).toBeNull();
    expect(root.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(root.textContent).toContain("![photo](https://velun.app/a.png)");
  });

  it("makes the rest of the answer code after an unclosed fence", () => {
    const root = renderMarkdown("Before\n```js\nconst a = 1;\n\n# not a title\n| a | b |");
    expect(root.querySelector("p")!.textContent).toBe("Before");
    expect(root.querySelector("pre code")!.textContent).toBe("const a = 1;\n\n# not a title\n| a | b |");
    expect(root.querySelectorAll("p")).toHaveLength(1);
  });

  it("closes a fence only with the same character at least as long", () => {
    const root = renderMarkdown("~~~~\n```\n~~~\n~~~~  \nafter");
    expect(root.querySelector("pre")!.textContent).toBe("```\n~~~");
    expect(root.querySelector("p")!.textContent).toBe("after");
  });

  it("shows a hash title as a bold line, never a heading element", () => {
    const root = renderMarkdown("# title #\n###### six");
    expect(root.querySelector("h1, h2, h3, h4, h5, h6")).toBeNull();
    const lines = root.querySelectorAll("p.assistant-line.assistant-heading > strong");
    expect(Array.from(lines, (line) => line.textContent)).toEqual(["title", "six"]);
  });

  it("builds a table only when the separator has as many cells as the header", () => {
    const table = renderMarkdown("| Name | Size |\n|:---|---:|\n| `a|b` | 1 \\| 2 |\n| short |");
    const cells = Array.from(table.querySelectorAll(".assistant-table td"), (cell) => cell.textContent);
    expect(Array.from(table.querySelectorAll("th"), (cell) => cell.textContent)).toEqual(["Name", "Size"]);
    expect(cells).toEqual(["a|b", "1 | 2", "short", ""]);

    const short = renderMarkdown("| Name | Size |\n|---|\n| a | 1 |");
    expect(short.querySelector("table")).toBeNull();
    expect(short.querySelector("p.assistant-line")!.textContent).toBe("| Name | Size ||---|| a | 1 |");
  });

  it("keeps a product link active and every other link inactive with its address shown", () => {
    const root = renderMarkdown(
      `[ours](https://${webHost}/help) [share](https://${shareHost}/s/1) ` +
        `[other](https://example.com/x) [tricky](https://me@${webHost}/)`,
    );
    const links = root.querySelectorAll("a");
    expect(Array.from(links, (link) => link.getAttribute("href"))).toEqual([
      `https://${webHost}/help`,
      `https://${shareHost}/s/1`,
    ]);
    links.forEach((link) => {
      expect(link.getAttribute("target")).toBe("_blank");
      expect(link.getAttribute("rel")).toBe("noreferrer noopener");
    });
    const inactive = root.querySelectorAll(".assistant-inactive-link");
    expect(Array.from(inactive, (span) => [span.textContent, span.getAttribute("title")])).toEqual([
      ["other", "https://example.com/x"],
      ["tricky", `https://me@${webHost}/`],
    ]);
  });

  it("formats code, bold and italic inline, code literally", () => {
    const root = renderMarkdown("A **bold *and italic* too** and `**not bold**` end");
    expect(root.querySelector("strong em")!.textContent).toBe("and italic");
    expect(root.querySelector("code")!.textContent).toBe("**not bold**");
    expect(root.textContent).toBe("A bold and italic too and **not bold** end");
  });

  it("parses lists with nested blocks, continuation and a first number", () => {
    const root = renderMarkdown("3. first\n   more\n\n   second para\n4. next\n\n- a\n  - inner\n- b\n\nafter");
    const ordered = root.querySelector("ol")!;
    expect(ordered.getAttribute("start")).toBe("3");
    expect(ordered.children).toHaveLength(2);
    expect(Array.from(ordered.children[0]!.querySelectorAll("p"), (p) => p.textContent)).toEqual([
      "firstmore",
      "second para",
    ]);
    expect(ordered.children[0]!.querySelector("br")).not.toBeNull();
    const bullets = root.querySelector(":scope > ul")!;
    expect(bullets.children).toHaveLength(2);
    expect(bullets.children[0]!.querySelector("ul li")!.textContent).toBe("inner");
    expect(root.querySelector(":scope > p")!.textContent).toBe("after");
  });

  it("quotes blocks and shows invisible characters as escapes", () => {
    const root = renderMarkdown("> quoted **text**\n> more\n\nname\u202Egnp.exe");
    expect(root.querySelector("blockquote strong")!.textContent).toBe("text");
    expect(root.querySelector(":scope > p")!.textContent).toBe("name\u27E8U+202E\u27E9gnp.exe");
  });
});
