// The before/after trees of an approval card's details, with the summary
// line of what the plan creates, moves, renames, trashes and transfers.
// Touches: DOM (React elements only).
import { useState } from "react";
import { catalogue, formatBytes, useCatalogue } from "../../i18n";
import { SafeName } from "../../kit/SafeName";
import type { PreparedItem } from "../loop/plan";
import { macFolderLabel } from "./labels";
import { planPreviewTree, type PreviewEntry } from "./planPreview";

export interface TreeNode {
  id: string;
  name: string;
  children: TreeNode[];
  count: number;
  size: number;
  unknown: boolean;
  item?: PreviewEntry;
}

const childrenPerPage = 20;
const expandedDepth = 2;

function totals(node: TreeNode): void {
  let count = 0;
  let size = 0;
  for (const child of node.children) {
    totals(child);
    count += child.count;
    size += child.size;
    node.unknown ||= child.unknown;
  }
  node.count = Math.max(node.item?.count ?? 0, count);
  node.size = Math.max(node.item?.size ?? 0, size);
}

// Segments become nested nodes; a leaf whose name another item already took
// gets a node of its own, so two items never share a row.
export function previewTree(entries: readonly PreviewEntry[], at: (entry: PreviewEntry) => string): TreeNode {
  const root: TreeNode = { id: "", name: "", children: [], count: 0, size: 0, unknown: false };
  for (const entry of entries) {
    const segments = macFolderLabel(at(entry)).split("/").filter((segment) => segment !== "");
    let node = root;
    segments.forEach((segment, index) => {
      const leaf = index === segments.length - 1;
      let child = node.children.find((one) => one.name === segment && !(leaf && one.item !== undefined));
      if (child === undefined) {
        child = { id: `${node.id}/${segment}#${node.children.length}`, name: segment, children: [], count: 0, size: 0, unknown: false };
        node.children.push(child);
      }
      if (leaf) {
        child.item = entry;
        child.unknown = entry.unknown;
      }
      node = child;
    });
  }
  totals(root);
  return root;
}

function NodeLabel({ node, after }: { node: TreeNode; after: boolean }) {
  const texts = useCatalogue()();
  const item = node.item;
  const folder = item === undefined || item.folder || node.children.length > 0;
  const size = node.unknown ? texts.assistant.sizeUnknown : formatBytes(node.size);
  return (
    <span className="assistant-preview-label">
      {after && item?.oldName !== undefined ? (
        <>
          <SafeName name={item.oldName} />
          {" → "}
          <SafeName name={node.name} />
        </>
      ) : (
        <SafeName name={node.name} />
      )}
      {after && item?.created === true && <span className="assistant-preview-note">{texts.assistant.previewNew}</span>}
      {after && item?.origin !== undefined && (
        <span className="assistant-preview-note">{texts.assistant.previewOrigin(item.origin)}</span>
      )}
      <span className="assistant-preview-size">
        {folder && item?.created !== true ? `${texts.assistant.fileCount(node.count)} · ${size}` : folder ? "" : size}
      </span>
    </span>
  );
}

function NodeChildren({ nodes, depth, after }: { nodes: readonly TreeNode[]; depth: number; after: boolean }) {
  const texts = useCatalogue()();
  const [page, setPage] = useState(0);
  const pages = Math.max(1, Math.ceil(nodes.length / childrenPerPage));
  const shown = Math.min(page, pages - 1);
  const visible = nodes.slice(shown * childrenPerPage, (shown + 1) * childrenPerPage);
  const remaining = nodes.length - (shown + 1) * childrenPerPage;
  return (
    <ul className="assistant-preview-tree">
      {visible.map((node) => (
        <NodeView key={node.id} node={node} depth={depth} after={after} />
      ))}
      {pages > 1 && (
        <li className="assistant-preview-pages">
          <button type="button" disabled={shown === 0} onClick={() => setPage(shown - 1)}>
            {texts.common.back}
          </button>
          {remaining > 0 && <span>{texts.assistant.previewMore(remaining)}</span>}
          <button type="button" disabled={shown >= pages - 1} onClick={() => setPage(shown + 1)}>
            {texts.assistant.nextPage}
          </button>
        </li>
      )}
    </ul>
  );
}

function NodeView({ node, depth, after }: { node: TreeNode; depth: number; after: boolean }) {
  if (node.children.length === 0) {
    return (
      <li>
        <NodeLabel node={node} after={after} />
      </li>
    );
  }
  return (
    <li>
      <details open={depth < expandedDepth}>
        <summary>
          <NodeLabel node={node} after={after} />
        </summary>
        <NodeChildren nodes={node.children} depth={depth + 1} after={after} />
      </details>
    </li>
  );
}

function Tree({ entries, at, after }: { entries: readonly PreviewEntry[]; at: (entry: PreviewEntry) => string; after: boolean }) {
  return <NodeChildren nodes={previewTree(entries, at).children} depth={0} after={after} />;
}

export interface PlanPreviewProps {
  items: readonly PreparedItem[];
  selected: ReadonlySet<string>;
  changeExtensions: boolean;
  includeOriginals: boolean;
}

export function PlanPreview({ items, selected, changeExtensions, includeOriginals }: PlanPreviewProps) {
  const texts = useCatalogue()();
  const [view, setView] = useState<"after" | "before">("after");
  const { items: entries, summary } = planPreviewTree(items, selected, changeExtensions, includeOriginals);
  const cloudTrashed = entries.filter((entry) => entry.trash === "cloud").reduce((sum, entry) => sum + entry.count, 0);
  const before = entries.filter((entry) => entry.created !== true);
  const after = entries.filter((entry) => entry.trash === undefined);
  const trashSections = [
    { kind: "mac", heading: catalogue().assistant.macTrash },
    { kind: "cloud", heading: catalogue().assistantCloudRemoval.destination },
  ]
    .map((section) => ({ ...section, entries: entries.filter((entry) => entry.trash === section.kind) }))
    .filter((section) => section.entries.length > 0);
  const empty = view === "before" ? before.length === 0 : after.length === 0 && trashSections.length === 0;
  return (
    <section className="assistant-plan-preview" aria-label={texts.assistant.planPreview}>
      <p className="assistant-preview-summary">{texts.assistant.previewSummary(summary, formatBytes(summary.size), cloudTrashed)}</p>
      <div className="assistant-preview-toggle" role="group">
        <button type="button" aria-pressed={view === "after"} onClick={() => setView("after")}>
          {texts.assistant.after}
        </button>
        <button type="button" aria-pressed={view === "before"} onClick={() => setView("before")}>
          {texts.assistant.before}
        </button>
      </div>
      {empty && <p className="assistant-preview-empty">{texts.assistant.previewEmpty}</p>}
      {view === "before" ? (
        <Tree key="before" entries={before} at={(entry) => entry.source} after={false} />
      ) : (
        <>
          <Tree key="after" entries={after} at={(entry) => entry.path} after />
          {trashSections.map((section) => (
            <div key={section.kind} className="assistant-preview-trash">
              <h4>
                {texts.assistant.previewTrash}: {section.heading}
              </h4>
              <Tree entries={section.entries} at={(entry) => entry.source} after />
            </div>
          ))}
        </>
      )}
    </section>
  );
}
