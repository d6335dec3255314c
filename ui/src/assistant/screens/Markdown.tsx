// An answer rendered from the small Markdown subset: every piece becomes a
// text node, no HTML and no images ever reach the page, and a link is active
// only when it points at the product's own web or share host.
// Touches: DOM (React elements only).
import { Fragment, type ReactNode } from "react";
import { shareHost, webHost } from "../../api/config";
import { useCatalogue } from "../../i18n";
import { ErrorBoundary } from "../../kit/ErrorBoundary";
import { escapeInvisible } from "../../kit/safeText";
import { parseBlocks, parseInline, type Block, type Inline } from "./markdownBlocks";
import "./screens.css";

// True only for an HTTPS address on the web host or the share host, without
// a user name or password (which could make the address look like another).
export function isProductLink(url: string, hosts: readonly string[] = [webHost, shareHost]): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:" || parsed.username !== "" || parsed.password !== "") return false;
  return hosts.some((host) => parsed.host === host.toLowerCase());
}

function TextWithBreaks({ text }: { text: string }) {
  const lines = text.split("\n");
  return (
    <>
      {lines.map((line, index) => (
        <Fragment key={index}>
          {index > 0 && <br />}
          {line}
        </Fragment>
      ))}
    </>
  );
}

function InlineLink({ text, url }: { text: string; url: string }) {
  if (isProductLink(url)) {
    return (
      <a href={new URL(url).href} target="_blank" rel="noreferrer noopener">
        {text}
      </a>
    );
  }
  return (
    <span className="assistant-inactive-link" title={url}>
      {text}
    </span>
  );
}

function InlineParts({ parts }: { parts: readonly Inline[] }): ReactNode {
  return parts.map((part, index) => {
    switch (part.kind) {
      case "text":
        return <TextWithBreaks key={index} text={part.text} />;
      case "code":
        return <code key={index}>{part.text}</code>;
      case "bold":
        return (
          <strong key={index}>
            <InlineParts parts={part.children} />
          </strong>
        );
      case "italic":
        return (
          <em key={index}>
            <InlineParts parts={part.children} />
          </em>
        );
      case "link":
        return <InlineLink key={index} text={part.text} url={part.url} />;
    }
  });
}

const InlineText = ({ text }: { text: string }) => <InlineParts parts={parseInline(text)} />;

function BlockView({ block }: { block: Block }): ReactNode {
  switch (block.kind) {
    case "code":
      return (
        <pre>
          <code>{block.lines.join("\n")}</code>
        </pre>
      );
    case "table":
      return (
        <div className="assistant-table">
          <table>
            <thead>
              <tr>
                {block.header.map((cell, index) => (
                  <th key={index}>
                    <InlineText text={cell} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, rowIndex) => (
                <tr key={rowIndex}>
                  {row.map((cell, index) => (
                    <td key={index}>
                      <InlineText text={cell} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case "list": {
      const items = block.items.map((item, index) => (
        <li key={index}>
          <Blocks blocks={item} />
        </li>
      ));
      return block.ordered ? <ol start={block.start === 1 ? undefined : block.start}>{items}</ol> : <ul>{items}</ul>;
    }
    case "heading":
      return (
        <p className="assistant-line assistant-heading">
          <strong>
            <InlineText text={block.text} />
          </strong>
        </p>
      );
    case "quote":
      return (
        <blockquote>
          <Blocks blocks={block.blocks} />
        </blockquote>
      );
    case "paragraph":
      return (
        <p className="assistant-line">
          <InlineText text={block.text} />
        </p>
      );
  }
}

function Blocks({ blocks }: { blocks: readonly Block[] }) {
  return blocks.map((block, index) => <BlockView key={index} block={block} />);
}

function MarkdownBody({ text }: { text: string }) {
  const blocks = parseBlocks(escapeInvisible(text).split(/\r\n|\r|\n/));
  return (
    <div className="assistant-markdown">
      <Blocks blocks={blocks} />
    </div>
  );
}

function AnswerFailed() {
  return (
    <p className="assistant-line assistant-answer-failed" role="alert">
      {useCatalogue()().assistant.answerFailed}
    </p>
  );
}

// Each answer draws on its own: one that cannot be shown shows its error,
// and the conversation around it stays.
export function Markdown({ text }: { text: string }) {
  return (
    <ErrorBoundary fallback={<AnswerFailed />} resetKey={text}>
      <MarkdownBody text={text} />
    </ErrorBoundary>
  );
}
