// The block structure of an answer written in the small Markdown subset the
// assistant may use: fenced code, tables, lists, quotes, headings (shown as
// bold lines) and paragraphs. Anything else is plain text.
// Touches: pure logic.

export type Block =
  | { kind: "code"; lines: string[] }
  | { kind: "table"; header: string[]; rows: string[][] }
  | { kind: "list"; ordered: boolean; start: number; items: Block[][] }
  | { kind: "heading"; text: string }
  | { kind: "quote"; blocks: Block[] }
  | { kind: "paragraph"; text: string };

const fenceOpen = /^ {0,3}(`{3,}|~{3,})/;
const headingLine = /^ {0,3}#{1,6} (.*)$/;
const quoteLine = /^ {0,3}>/;
const listLine = /^( *)([-+*]|\d+[.)]) (.*)$/;
const separatorCell = /^:?-{3,}:?$/;

// Quotes and lists nest at most this deep; what lies deeper is shown as
// text, so that no answer can exhaust the stack while it is parsed or drawn.
export const maxNesting = 12;

const isBlank = (line: string) => line.trim() === "";
const indentOf = (line: string) => /^ */.exec(line)![0].length;

// Cells split at "|" outside backtick code, "\|" standing for "|"; one
// leading and one trailing "|" are dropped.
export function splitCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith("|")) text = text.slice(1);
  if (text.endsWith("|") && !text.endsWith("\\|")) text = text.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  let inCode = false;
  for (let index = 0; index < text.length; index += 1) {
    const char = text[index]!;
    if (char === "\\" && text[index + 1] === "|") {
      cell += "|";
      index += 1;
    } else if (char === "`") {
      inCode = !inCode;
      cell += char;
    } else if (char === "|" && !inCode) {
      cells.push(cell.trim());
      cell = "";
    } else {
      cell += char;
    }
  }
  cells.push(cell.trim());
  return cells;
}

function tableHeader(lines: readonly string[], index: number): string[] | null {
  const line = lines[index]!;
  const next = lines[index + 1];
  if (!line.includes("|") || next === undefined || !next.includes("|")) return null;
  const header = splitCells(line);
  const separator = splitCells(next);
  if (separator.length !== header.length || !separator.every((cell) => separatorCell.test(cell))) return null;
  return header;
}

interface ListMarker {
  indent: number;
  ordered: boolean;
  number: number;
  width: number;
  rest: string;
}

function listMarker(line: string): ListMarker | null {
  const match = listLine.exec(line);
  if (match === null) return null;
  const marker = match[2]!;
  const ordered = /^\d/.test(marker);
  return {
    indent: match[1]!.length,
    ordered,
    number: ordered ? Number.parseInt(marker, 10) : 1,
    width: match[1]!.length + marker.length + 1,
    rest: match[3]!,
  };
}

function startsBlock(lines: readonly string[], index: number): boolean {
  const line = lines[index]!;
  return (
    fenceOpen.test(line) ||
    headingLine.test(line) ||
    quoteLine.test(line) ||
    listMarker(line) !== null ||
    tableHeader(lines, index) !== null
  );
}

type Parsed = { block: Block; next: number };

function parseFence(lines: readonly string[], index: number): Parsed {
  const fence = fenceOpen.exec(lines[index]!)![1]!;
  const closing = new RegExp(`^ {0,3}\\${fence[0]}{${fence.length},}\\s*$`);
  const body: string[] = [];
  let next = index + 1;
  while (next < lines.length && !closing.test(lines[next]!)) {
    body.push(lines[next]!);
    next += 1;
  }
  // An unclosed fence runs to the end of the text.
  return { block: { kind: "code", lines: body }, next: next < lines.length ? next + 1 : next };
}

function parseTable(lines: readonly string[], index: number, header: string[]): Parsed {
  const rows: string[][] = [];
  let next = index + 2;
  while (next < lines.length && !isBlank(lines[next]!) && lines[next]!.includes("|")) {
    const cells = splitCells(lines[next]!).slice(0, header.length);
    while (cells.length < header.length) cells.push("");
    rows.push(cells);
    next += 1;
  }
  return { block: { kind: "table", header, rows }, next };
}

function parseList(lines: readonly string[], index: number, first: ListMarker, depth: number): Parsed {
  const items: Block[][] = [];
  let next = index;
  for (;;) {
    const marker = listMarker(lines[next]!)!;
    const body = [marker.rest];
    next += 1;
    while (next < lines.length) {
      const line = lines[next]!;
      if (!isBlank(line)) {
        if (indentOf(line) <= marker.indent) break;
        body.push(line.slice(Math.min(marker.width, indentOf(line))));
        next += 1;
        continue;
      }
      // Blank lines stay in the item when the next text is indented deeper.
      let ahead = next;
      while (ahead < lines.length && isBlank(lines[ahead]!)) ahead += 1;
      if (ahead >= lines.length || indentOf(lines[ahead]!) <= marker.indent) break;
      while (next < ahead) {
        body.push("");
        next += 1;
      }
    }
    items.push(parseBlocks(body, depth + 1));
    let ahead = next;
    while (ahead < lines.length && isBlank(lines[ahead]!)) ahead += 1;
    const following = ahead < lines.length ? listMarker(lines[ahead]!) : null;
    if (following === null || following.indent !== first.indent || following.ordered !== first.ordered) break;
    next = ahead;
  }
  return { block: { kind: "list", ordered: first.ordered, start: first.number, items }, next };
}

function parseQuote(lines: readonly string[], index: number, depth: number): Parsed {
  const body: string[] = [];
  let next = index;
  while (next < lines.length && quoteLine.test(lines[next]!)) {
    body.push(lines[next]!.replace(/^ {0,3}> ?/, ""));
    next += 1;
  }
  return { block: { kind: "quote", blocks: parseBlocks(body, depth + 1) }, next };
}

function parseParagraph(lines: readonly string[], index: number): Parsed {
  const body = [lines[index]!];
  let next = index + 1;
  while (next < lines.length && !isBlank(lines[next]!) && !startsBlock(lines, next)) {
    body.push(lines[next]!);
    next += 1;
  }
  return { block: { kind: "paragraph", text: body.join("\n") }, next };
}

function parseBlock(lines: readonly string[], index: number, depth: number): Parsed {
  const line = lines[index]!;
  if (fenceOpen.test(line)) return parseFence(lines, index);
  const header = tableHeader(lines, index);
  if (header !== null) return parseTable(lines, index, header);
  const marker = listMarker(line);
  if (marker !== null) return parseList(lines, index, marker, depth);
  const heading = headingLine.exec(line);
  if (heading !== null) {
    return { block: { kind: "heading", text: heading[1]!.replace(/(^|\s+)#+\s*$/, "").trim() }, next: index + 1 };
  }
  if (quoteLine.test(line)) return parseQuote(lines, index, depth);
  return parseParagraph(lines, index);
}

export function parseBlocks(lines: readonly string[], depth = 0): Block[] {
  if (depth >= maxNesting) {
    const text = lines.join("\n").trim();
    return text === "" ? [] : [{ kind: "paragraph", text }];
  }
  const blocks: Block[] = [];
  let index = 0;
  while (index < lines.length) {
    if (isBlank(lines[index]!)) {
      index += 1;
      continue;
    }
    const { block, next } = parseBlock(lines, index, depth);
    blocks.push(block);
    index = next;
  }
  return blocks;
}

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; children: Inline[] }
  | { kind: "italic"; children: Inline[] }
  | { kind: "link"; text: string; url: string };

// Code spans, bold, italic and links with a web address; an image ("!" before
// the brackets) stays literal text.
const inlinePattern = /`([^`\n]+)`|\*\*([\s\S]+?)\*\*|\*([^*\n]+)\*|(!?)\[([^\]\n]*)\]\((https?:\/\/[^\s)]+)\)/i;

export function parseInline(text: string): Inline[] {
  const parts: Inline[] = [];
  let rest = text;
  const pushText = (value: string) => {
    if (value === "") return;
    const last = parts[parts.length - 1];
    if (last?.kind === "text") last.text += value;
    else parts.push({ kind: "text", text: value });
  };
  for (;;) {
    const match = inlinePattern.exec(rest);
    if (match === null) break;
    pushText(rest.slice(0, match.index));
    const [whole, code, bold, italic, bang, linkText, url] = match;
    if (code !== undefined) parts.push({ kind: "code", text: code });
    else if (bold !== undefined) parts.push({ kind: "bold", children: parseInline(bold) });
    else if (italic !== undefined) parts.push({ kind: "italic", children: parseInline(italic) });
    else if (bang === "!") pushText(whole);
    else parts.push({ kind: "link", text: linkText!, url: url! });
    rest = rest.slice(match.index + whole.length);
  }
  pushText(rest);
  return parts;
}
