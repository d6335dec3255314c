// The approval card: the changes of one round grouped by outcome, each row
// with its checkbox, and the buttons that approve, copy only or decline.
// Nothing changes until the user clicks; trash always needs a click.
// Touches: DOM (React elements, focus and key events).
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { catalogue, errorText, formatBytes, formatNumber, useCatalogue } from "../../i18n";
import { baseName, parentPath } from "../../kit/paths";
import { FileIcon } from "../../kit/FileBadges";
import { Icon } from "../../kit/Icon";
import { SafeName } from "../../kit/SafeName";
import { escapeInvisible } from "../../kit/safeText";
import { approvalMode } from "../controller/approval";
import { planCounts, renameApproved, type PreparedItem, type RenameRow } from "../loop/plan";
import {
  approveDecision,
  canApprove,
  canCopyOnly,
  copyOnlyDecision,
  initialSelection,
  isAccountItem,
  isEnabled,
  isTidyCard,
  isTrashCard,
  itemPath,
  keptFileCount,
  toggleRow,
  uploadOfTrash,
  type CardDecision,
} from "./approvalCard";
import { macFolderLabel } from "./labels";
import { Pagination } from "./Pagination";
import "./sheets.css";
import { PlanPreview } from "./PlanPreview";

export interface ApprovalCardProps {
  items: readonly PreparedItem[];
  keptFiles?: readonly string[];
  keptFolder?: string;
  onApprove(selected: string[], trashOriginals: boolean, changeExtensions: boolean): Promise<void>;
  onCancel(): void;
  // Whether the message box has the focus or holds text: then the card
  // does not take the focus when it appears.
  composerInUse?: () => boolean;
  // Offered on cards that upload everything to one folder: asks for the
  // plan again with another destination; resolves to whether it worked.
  onDestinationChange?(folder: string): Promise<boolean>;
  // Called after "Change something" so the user can type the correction.
  onFocusComposer?(): void;
}

const firstRows = 8;

// A reason that is an error code reads as its text; any other text as it is.
const reasonText = (reason: string) => (/^[a-z0-9_]+$/.test(reason) ? errorText(reason) : reason);

// How much a set of items weighs, as the card says it: unknown when a
// folder's size could not be measured, "whole folder" for a cloud folder,
// "at least" when a listing stopped early.
function sizeText(items: readonly PreparedItem[], bytes: number): string {
  const texts = catalogue().assistant;
  if (items.some((item) => item.folderInfo?.sizeUnknown === true)) return texts.sizeUnknown;
  if (items.some((item) => item.folderInfo?.cloud === true)) return texts.folderContents;
  if (items.some((item) => item.folderInfo?.limited === true)) return texts.sizeAtLeast(formatBytes(bytes));
  return formatBytes(bytes);
}

// The warning under a folder item: the whole folder goes, with how much
// is in it and why it is handled whole.
function wholeFolderText(item: PreparedItem): string {
  const texts = catalogue().assistant;
  const info = item.folderInfo!;
  const parts = [texts.wholeFolder(info.name)];
  if (info.limited === true && info.fileCount !== undefined) parts.push(texts.overFiles(formatNumber(info.fileCount)));
  else if (info.fileCount !== undefined) parts.push(texts.fileCount(info.fileCount));
  parts.push(sizeText([item], item.size));
  if (info.reason !== undefined) parts.push(reasonText(info.reason));
  return parts.join(" · ");
}

const isCompactDownload = (items: readonly PreparedItem[]) =>
  items.length === 1 &&
  items[0]!.action.name === "download" &&
  items[0]!.protected !== true &&
  items[0]!.blockedReason === undefined &&
  items[0]!.notice === undefined;

// Every item uploads into the same cloud folder.
const singleUploadDestination = (items: readonly PreparedItem[]) =>
  items.length > 0 && items.every((item) => item.action.name === "upload" && item.destination === items[0]!.destination);

// The destination as the editor starts it: without the cloud's own name.
const editableDestination = (destination: string) => destination.replace(/^Velun(?: › |\/)/, "");

interface GroupRow {
  id: string;
  item: PreparedItem;
  name: string;
  // The folder it is in, as the card names places.
  place: string;
  size: number;
}

interface Group {
  key: string;
  title: string;
  location: string;
  items: PreparedItem[];
  rows: GroupRow[];
}

const isLocalTool = (item: PreparedItem) =>
  item.action.name.endsWith("_local") ||
  item.action.name === "download" ||
  (item.action.name === "create_folder" && item.action.input.location === "local");

function groupTitle(item: PreparedItem): string {
  const texts = catalogue();
  switch (item.action.name) {
    case "upload":
      return texts.assistant.groupUploadKind(baseName(item.destination.replaceAll(" / ", "/")));
    case "trash_local":
      return texts.assistant.groupTrash;
    case "trash_cloud":
      return texts.assistantCloudRemoval.group;
    default: {
      const actions = texts.assistant.actions as Record<string, string | undefined>;
      return actions[item.action.name] ?? item.label;
    }
  }
}

// A local row's folder; cloud labels are no paths and name no place.
const rowPlace = (path: string) => (path.startsWith("/") ? macFolderLabel(parentPath(path)) : "");

function outcomeGroups(items: readonly PreparedItem[]): Group[] {
  const texts = catalogue().assistant;
  const groups = new Map<string, Group>();
  for (const item of items) {
    if (item.renames !== undefined || item.metadata !== undefined || isAccountItem(item)) continue;
    const upload = uploadOfTrash(item, items);
    if (upload !== undefined && upload.blockedReason === undefined) continue;
    const key = `${item.action.name}\n${item.destination}`;
    let group = groups.get(key);
    if (group === undefined) {
      const where = isLocalTool(item) ? texts.locationMac : texts.locationVelun;
      const place = item.destination.split(/ › | \/ |\//).filter((part) => part !== "");
      const shown = isLocalTool(item) && item.action.name !== "trash_local" ? macFolderLabel(item.destination).split("/") : place;
      const trashName =
        item.action.name === "trash_local" ? [texts.macTrash] : item.action.name === "trash_cloud" ? [catalogue().assistantCloudRemoval.destination] : undefined;
      const location = [where, ...(trashName ?? shown.filter((part) => part !== ""))].join(" › ");
      group = { key, title: groupTitle(item), location, items: [], rows: [] };
      groups.set(key, group);
    }
    group.items.push(item);
    const children = item.children ?? [];
    if (children.length > 0) {
      for (const child of children) group.rows.push({ id: child.id, item, name: baseName(child.label), place: rowPlace(child.label), size: child.size });
    } else {
      group.rows.push({ id: item.action.id, item, name: baseName(itemPath(item)), place: rowPlace(itemPath(item)), size: item.size });
    }
  }
  for (const group of groups.values()) {
    const sources = new Set(group.items.map((item) => item.sourceFolder ?? parentPath(itemPath(item))));
    const [source] = sources;
    if (sources.size === 1 && source !== undefined && source !== "" && group.items[0]!.action.name !== "create_folder") {
      group.location += ` · ${texts.previewOrigin(baseName(macFolderLabel(source)) || source)}`;
    }
  }
  return [...groups.values()];
}

// Counted as the header says it: folders for new folders, else files (a
// child counts one, a folder item its file count).
function groupCount(group: Group, chosen: readonly GroupRow[]): string {
  const texts = catalogue().assistant;
  if (group.items[0]!.action.name === "create_folder") return texts.folderCount(chosen.length);
  const count = chosen.reduce((sum, row) => sum + (row.id === row.item.action.id ? (row.item.folderInfo?.fileCount ?? 1) : 1), 0);
  return texts.fileCount(count);
}

function GroupView({
  group,
  items,
  selected,
  onChange,
}: {
  group: Group;
  items: readonly PreparedItem[];
  selected: ReadonlySet<string>;
  onChange(next: Set<string>): void;
}) {
  const texts = useCatalogue()();
  const [showAll, setShowAll] = useState(false);
  const enabled = group.rows.filter((row) => isEnabled(row.item, items));
  const chosen = enabled.filter((row) => selected.has(row.id) && selected.has(row.item.action.id));
  const header = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (header.current !== null) header.current.indeterminate = chosen.length > 0 && chosen.length < enabled.length;
  });
  const toggleAll = () => {
    const on = chosen.length < enabled.length;
    let next = new Set(selected);
    for (const row of enabled) {
      const isOn = next.has(row.id) && next.has(row.item.action.id);
      if (isOn !== on) next = toggleRow(items, next, row.item, row.id);
    }
    onChange(next);
  };
  const size = chosen.reduce((sum, row) => sum + row.size, 0);
  const trash = group.items[0]!.action.name.startsWith("trash_");
  const rows = showAll ? group.rows : group.rows.slice(0, firstRows);
  const noCopy = group.items.filter((item) => item.action.name === "trash_local" && !item.verified && item.awaitingUpload !== true).length;
  const renderRow = (row: GroupRow) => (
    <li key={row.id}>
      <label>
        <input
          type="checkbox"
          checked={selected.has(row.id) && selected.has(row.item.action.id)}
          disabled={!isEnabled(row.item, items)}
          onChange={() => onChange(toggleRow(items, selected, row.item, row.id))}
        />
        {row.id === row.item.action.id && row.item.folderInfo !== undefined ? <Icon name="folder" /> : <FileIcon name={row.name} />}
        <SafeName name={row.name} />
      </label>
      {row.place !== "" && (
        <span className="assistant-activity-detail">
          <SafeName name={row.place} />
        </span>
      )}
      {row.item.action.name === "trash_local" && !row.item.verified && row.item.awaitingUpload !== true && (
        <span className="assistant-no-copy">{texts.assistant.noCopy}</span>
      )}
      <span className="assistant-preview-size">{formatBytes(row.size)}</span>
    </li>
  );
  return (
    <details className="assistant-card-group" open={trash}>
      <summary>
        <input
          ref={header}
          type="checkbox"
          aria-label={texts.assistant.groupSelection(group.title)}
          checked={enabled.length > 0 && chosen.length === enabled.length}
          disabled={enabled.length === 0}
          onChange={toggleAll}
          onClick={(event) => event.stopPropagation()}
        />
        <span className="assistant-card-group-title">{group.title}</span>
        <span className="assistant-activity-detail">
          <SafeName name={group.location} />
        </span>
        <span className="assistant-activity-detail">
          {groupCount(group, chosen)} · {sizeText(chosen.map((row) => row.item), size)}
        </span>
      </summary>
      {noCopy > 0 && <p className="assistant-card-warning">{texts.assistant.noCopyCount(noCopy)}</p>}
      {group.items.some((item) => item.protected === true) && <p className="assistant-card-warning">{texts.assistant.protectedHint}</p>}
      {group.items
        .filter((item) => item.notice !== undefined)
        .map((item) => (
          <p key={item.action.id} className="assistant-card-warning">
            {item.notice}
          </p>
        ))}
      {group.items
        .filter((item) => item.folderInfo !== undefined)
        .map((item) => (
          <p key={`folder:${item.action.id}`} className="assistant-card-warning">
            {wholeFolderText(item)}
          </p>
        ))}
      {showAll ? <Pagination items={rows} render={renderRow} wrap={(shown) => <ul>{shown}</ul>} /> : <ul>{rows.map(renderRow)}</ul>}
      {!showAll && group.rows.length > firstRows && (
        <button type="button" onClick={() => setShowAll(true)}>
          {texts.assistant.showAllFiles(group.rows.length)}
        </button>
      )}
    </details>
  );
}

interface RowsProps {
  item: PreparedItem;
  items: readonly PreparedItem[];
  selected: ReadonlySet<string>;
  onChange(next: Set<string>): void;
}

// A rename or metadata row: never selectable with an error, and only while
// its item is selected.
function RowCheckbox({ label, row, item, items, selected, onChange }: RowsProps & { label: string; row: { id: string; error?: string } }) {
  return (
    <input
      type="checkbox"
      aria-label={label}
      checked={selected.has(row.id)}
      disabled={row.error !== undefined || !selected.has(item.action.id)}
      onChange={() => onChange(toggleRow(items, selected, item, row.id))}
    />
  );
}

// One checkbox for a whole item: a rename or metadata item with all its
// rows, or an account item.
function ItemCheckbox({ label, item, items, selected, onChange }: RowsProps & { label: string }) {
  return (
    <label>
      <input
        type="checkbox"
        checked={selected.has(item.action.id)}
        disabled={!isEnabled(item, items)}
        onChange={() => onChange(toggleRow(items, selected, item, item.action.id))}
      />
      <SafeName name={label} />
    </label>
  );
}

// Text that may hold names or values from the service or the model, shown
// with the same escapes and isolation as a name; a sentence's slashes and
// spaces stay as written.
function SafeText({ text }: { text: string }) {
  const shown = escapeInvisible(text);
  return (
    <bdi className="safe-name" title={shown}>
      {shown}
    </bdi>
  );
}

// An account item: what it acts on, what will change and what cannot be
// taken back; an undo also lists its steps.
function AccountItem({ item, items, selected, onChange }: RowsProps) {
  const steps = item.children ?? [];
  return (
    <div className="assistant-card-account">
      <ItemCheckbox label={item.label} item={item} items={items} selected={selected} onChange={onChange} />
      {item.destination !== "" && (
        <p className="assistant-sheet-note">
          <SafeText text={item.destination} />
        </p>
      )}
      {item.notice !== undefined && (
        <p className="assistant-card-warning">
          <SafeText text={item.notice} />
        </p>
      )}
      {steps.length > 0 && (
        <Pagination
          items={steps}
          wrap={(shown) => <ul>{shown}</ul>}
          render={(step) => (
            <li key={step.id}>
              <SafeText text={step.label} />
            </li>
          )}
        />
      )}
    </div>
  );
}

// A table of rows after their checkbox column, under these headings.
const tableWith = (headings: readonly string[]) =>
  function RowTable(body: ReactNode) {
    return (
      <table>
        <thead>
          <tr>
            <th />
            {headings.map((heading) => (
              <th key={heading}>{heading}</th>
            ))}
          </tr>
        </thead>
        <tbody>{body}</tbody>
      </table>
    );
  };

// A row the runtime had to give another name than the one asked for: the
// requested one was taken.
const renamedOtherwise = (row: RenameRow) => row.error === undefined && row.name !== row.requestedName.normalize("NFC");

function RenameTable({ item, items, selected, onChange, changeExtensions }: RowsProps & { changeExtensions: boolean }) {
  const texts = useCatalogue()();
  const rows = item.renames ?? [];
  const approved = rows.filter((row) => renameApproved(row, selected, changeExtensions)).length;
  const origin = item.sourceFolder ?? parentPath(rows.find((row) => row.path !== undefined)?.path ?? "");
  return (
    <div className="assistant-card-renames">
      <ItemCheckbox label={groupTitle(item)} item={item} items={items} selected={selected} onChange={onChange} />
      <p className="assistant-sheet-note">
        <SafeName name={[item.destination, origin !== "" ? texts.assistant.previewOrigin(baseName(macFolderLabel(origin)) || origin) : ""].filter(Boolean).join(" · ")} />
      </p>
      <Pagination
        items={rows}
        wrap={tableWith([texts.assistant.currentName, texts.assistant.newName])}
        render={(row) => (
          <tr
            key={row.id}
            data-invalid={row.error !== undefined || undefined}
            data-attention={(row.error === undefined && (row.extensionChanged === true || renamedOtherwise(row))) || undefined}
          >
            <td>
              <RowCheckbox label={row.currentName} row={row} item={item} items={items} selected={selected} onChange={onChange} />
            </td>
            <td>
              <SafeName name={row.currentName} />
            </td>
            <td>
              <SafeName name={row.name} />
              {renamedOtherwise(row) && (
                <>
                  <span className="assistant-activity-detail" title={row.requestedName}>
                    {texts.assistant.requestedName}
                  </span>
                  <span className="assistant-card-marker">{texts.assistant.renameConflict}</span>
                </>
              )}
              {row.error === undefined && row.extensionChanged === true && (
                <span className="assistant-card-marker">
                  {changeExtensions ? texts.assistant.extensionApproved : texts.assistant.extensionProtected}
                </span>
              )}
              {row.error !== undefined && <span className="assistant-helper-error">{reasonText(row.error)}</span>}
            </td>
          </tr>
        )}
      />
      <p className="assistant-sheet-note">{texts.assistant.renameSelected(texts.assistant.fileCount(approved))}</p>
    </div>
  );
}

function MetadataTable({ item, items, selected, onChange }: RowsProps) {
  const texts = useCatalogue()();
  const shown = (value: string) => (value === "" ? texts.assistant.metadataEmpty : escapeInvisible(value));
  return (
    <div className="assistant-card-metadata">
      <ItemCheckbox label={groupTitle(item)} item={item} items={items} selected={selected} onChange={onChange} />
      <Pagination
        items={item.metadata ?? []}
        wrap={tableWith([texts.assistant.metadataFile, texts.assistant.before, texts.assistant.after])}
        render={(row) => (
          <tr key={row.id} data-invalid={row.error !== undefined || undefined}>
            <td>
              <RowCheckbox label={row.name} row={row} item={item} items={items} selected={selected} onChange={onChange} />
            </td>
            <td>
              <SafeName name={row.name} />
            </td>
            <td>
              <SafeText text={shown(row.before)} />
            </td>
            <td>
              <SafeText text={shown(row.after)} />
              {row.error !== undefined && <span className="assistant-helper-error">{reasonText(row.error)}</span>}
            </td>
          </tr>
        )}
      />
    </div>
  );
}

function primaryText(items: readonly PreparedItem[], selected: ReadonlySet<string>): string {
  const texts = catalogue();
  const cloudTrash = items.some((item) => item.action.name === "trash_cloud");
  const localTrash = items.some((item) => item.action.name === "trash_local");
  if (cloudTrash) return localTrash ? texts.assistantCloudRemoval.mixedApprove : texts.assistantCloudRemoval.approve;
  if (isTidyCard(items)) {
    const bytes = items
      .filter((item) => item.action.name === "trash_local" && selected.has(item.action.id))
      .reduce((sum, item) => sum + item.size, 0);
    return texts.assistant.tidyApprove(formatBytes(bytes));
  }
  return localTrash ? texts.assistant.trashApprove : texts.assistant.approve;
}

function headline(items: readonly PreparedItem[], selected: ReadonlySet<string>): string {
  const texts = catalogue().assistant;
  if (isTidyCard(items)) {
    const folders = new Set(items.filter((item) => item.action.name === "upload").map((item) => parentPath(itemPath(item))));
    return folders.size === 1 ? texts.tidyTitle(macFolderLabel([...folders][0]!)) : texts.planTitle;
  }
  const destinations = new Set(items.map((item) => (item.action.name === "upload" ? item.destination : "\n")));
  if (items.length > 0 && destinations.size === 1 && !destinations.has("\n")) {
    return texts.planUploadTitle(planCounts(items, selected, false).count, items[0]!.destination);
  }
  return texts.planTitle;
}

function summaryLine(items: readonly PreparedItem[], selected: ReadonlySet<string>, changeExtensions: boolean): string {
  const texts = catalogue().assistant;
  const counts = planCounts(items, selected, changeExtensions);
  if (items.every((item) => item.action.name === "create_folder")) {
    return texts.folderCount(items.filter((item) => selected.has(item.action.id)).length);
  }
  const transfersOnly = items.every((item) => item.action.name === "upload" || item.action.name === "download");
  let changes = 0;
  for (const item of items) {
    if (!selected.has(item.action.id) || !isEnabled(item, items)) continue;
    if (item.action.name === "trash_local" && uploadOfTrash(item, items) !== undefined) continue;
    if (item.renames !== undefined) changes += item.renames.filter((row) => renameApproved(row, selected, changeExtensions)).length;
    else if (item.metadata !== undefined) changes += item.metadata.filter((row) => selected.has(row.id) && row.error === undefined).length;
    else if (item.children !== undefined && item.children.length > 0) changes += item.children.filter((child) => selected.has(child.id)).length;
    else changes += item.folderInfo?.fileCount ?? 1;
  }
  const count = isTidyCard(items) || transfersOnly ? texts.fileCount(counts.count) : texts.changeCount(changes);
  const chosen = items.filter((item) => selected.has(item.action.id) && isEnabled(item, items));
  return `${count} · ${sizeText(chosen, counts.size)}`;
}

// The destination editor of a single-destination upload card: the plan is
// prepared again for the folder typed here. Enter stays inside it.
function DestinationEditor({ destination, onApply, onClose }: { destination: string; onApply(folder: string): Promise<boolean>; onClose(): void }) {
  const texts = useCatalogue()();
  const [text, setText] = useState(() => editableDestination(destination));
  const [sending, setSending] = useState(false);
  const apply = () => {
    const folder = text.trim();
    if (folder === "" || sending) return;
    setSending(true);
    void onApply(folder).then(
      (done) => {
        setSending(false);
        if (done) onClose();
      },
      () => setSending(false),
    );
  };
  return (
    <div className="assistant-card-destination">
      <label>
        {texts.round2bResults.destination}
        <input
          type="text"
          value={text}
          autoFocus
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.stopPropagation();
              event.preventDefault();
              onClose();
              return;
            }
            if (event.key !== "Enter") return;
            event.stopPropagation();
            event.preventDefault();
            if (!event.nativeEvent.isComposing) apply();
          }}
        />
      </label>
      <button type="button" disabled={sending || text.trim() === ""} onClick={apply}>
        {texts.round2bResults.applyDestination}
      </button>
      <button type="button" disabled={sending} onClick={onClose}>
        {texts.common.cancel}
      </button>
      <p className="assistant-sheet-note">{texts.round2bResults.destinationReview}</p>
    </div>
  );
}

export function ApprovalCard({ items, keptFiles, keptFolder, onApprove, onCancel, composerInUse, onDestinationChange, onFocusComposer }: ApprovalCardProps) {
  const texts = useCatalogue()();
  const card = useRef<HTMLElement>(null);
  const [selected, setSelected] = useState(() => initialSelection(items));
  const [changeExtensions, setChangeExtensions] = useState(false);
  const [details, setDetails] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [editingDestination, setEditingDestination] = useState(false);
  const trashCard = isTrashCard(items);
  const tidy = isTidyCard(items);
  const compact = isCompactDownload(items);
  const approvable = canApprove(items, selected, changeExtensions, { submitting, editingDestination });
  // Each item is matched against every other (the trash of an upload's
  // original): once per card and language, not on every checkbox.
  const groups = useMemo(() => outcomeGroups(items), [items, texts]);

  useEffect(() => {
    if (composerInUse?.() !== true) card.current?.focus();
    // Only when the card appears.
  }, []);

  const send = (decision: CardDecision) => {
    if (submitting) return;
    setSubmitting(true);
    void onApprove(decision.selected, decision.trashOriginals, decision.changeExtensions).finally(() => setSubmitting(false));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.nativeEvent.isComposing || event.repeat || event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
    if (event.key === "Escape") {
      event.stopPropagation();
      event.preventDefault();
      if (!submitting) onCancel();
      return;
    }
    if (event.key !== "Enter") return;
    const target = event.target as HTMLElement;
    const onCard = target === card.current || (target instanceof HTMLInputElement && target.type === "checkbox");
    if (!onCard || approvalMode(items, [...selected], "enter") === "ignored" || !approvable) return;
    event.preventDefault();
    send({ ...approveDecision(items, selected, changeExtensions), trashOriginals: false });
  };

  const kept = keptFileCount(items, selected, keptFiles, keptFolder);
  const anyExtension = items.some((item) => (item.renames ?? []).some((row) => row.extensionChanged === true));
  const accountItems = items.filter(isAccountItem);
  const changeSomething = !compact && !trashCard && items.some((item) => !isAccountItem(item));
  const onlyUploadsAndTheirTrash = items.every((item) => item.action.name === "upload" || uploadOfTrash(item, items) !== undefined);
  return (
    <section ref={card} className="assistant-card" tabIndex={-1} aria-busy={submitting} onKeyDown={onKeyDown}>
      {compact ? (
        <h3>
          {texts.assistant.compactDownloadApprove}: <SafeName name={baseName(items[0]!.label)} /> · <SafeName name={macFolderLabel(items[0]!.destination)} />
        </h3>
      ) : (
        <>
          <h3>{headline(items, selected)}</h3>
          <p className="assistant-card-summary">{summaryLine(items, selected, changeExtensions)}</p>
        </>
      )}
      {onDestinationChange !== undefined && singleUploadDestination(items) && !editingDestination && (
        <button type="button" disabled={submitting} onClick={() => setEditingDestination(true)}>
          {texts.round2bResults.changeDestination}
        </button>
      )}
      {onDestinationChange !== undefined && editingDestination && (
        <DestinationEditor destination={items[0]!.destination} onApply={onDestinationChange} onClose={() => setEditingDestination(false)} />
      )}
      {items.every((item) => item.action.name === "create_folder") && <p>{texts.assistantPolish.foldersNoSpace}</p>}
      {items.some((item) => item.project === true) && (
        <p className="assistant-card-warning">
          {items.some((item) => item.project === true && item.action.name === "upload")
            ? texts.assistant.projectUploadWarning
            : texts.assistant.projectWarning}
        </p>
      )}
      {items
        .filter((item) => item.blockedReason !== undefined)
        .map((item) => (
          <p key={item.action.id} role="alert">
            <SafeName name={baseName(itemPath(item))} />: {reasonText(item.blockedReason!)}
          </p>
        ))}
      {!compact && groups.map((group) => (
        <GroupView key={group.key} group={group} items={items} selected={selected} onChange={setSelected} />
      ))}
      {items
        .filter((item) => item.renames !== undefined)
        .map((item) => (
          <RenameTable key={item.action.id} item={item} items={items} selected={selected} onChange={setSelected} changeExtensions={changeExtensions} />
        ))}
      {items
        .filter((item) => item.metadata !== undefined)
        .map((item) => (
          <MetadataTable key={item.action.id} item={item} items={items} selected={selected} onChange={setSelected} />
        ))}
      {accountItems.map((item) => (
        <AccountItem key={item.action.id} item={item} items={items} selected={selected} onChange={setSelected} />
      ))}
      {anyExtension && (
        <label>
          <input type="checkbox" checked={changeExtensions} onChange={() => setChangeExtensions(!changeExtensions)} />
          {texts.assistant.changeExtensions}
        </label>
      )}
      {kept > 0 && keptFolder !== undefined && <p className="assistant-receipt-note">{texts.assistant.keptFiles(kept, macFolderLabel(keptFolder))}</p>}
      {!compact && (
        <button type="button" className="assistant-card-details" aria-expanded={details} onClick={() => setDetails(!details)}>
          {texts.assistant.planDetails}
        </button>
      )}
      {details && (
        <PlanPreview items={items.filter((item) => !isAccountItem(item))} selected={selected} changeExtensions={changeExtensions} includeOriginals={trashCard} />
      )}
      <p className="assistant-card-consent">{texts.assistant.cardConsent}</p>
      {tidy && onlyUploadsAndTheirTrash && <p>{texts.assistant.cardUndo}</p>}
      <div className="assistant-card-buttons">
        <button type="button" className="primary" disabled={!approvable} onClick={() => send(approveDecision(items, selected, changeExtensions))}>
          {compact ? texts.assistant.compactDownloadApprove : primaryText(items, selected)}
        </button>
        {tidy && (
          <button type="button" disabled={submitting || !canCopyOnly(items, selected)} onClick={() => send(copyOnlyDecision(items, selected, changeExtensions))}>
            {texts.assistant.copyOnly}
          </button>
        )}
        <button
          type="button"
          disabled={submitting}
          onClick={() => {
            onCancel();
            if (changeSomething) onFocusComposer?.();
          }}
        >
          {compact ? texts.assistant.no : changeSomething ? texts.assistant.changeSomething : texts.assistant.decline}
        </button>
      </div>
    </section>
  );
}
