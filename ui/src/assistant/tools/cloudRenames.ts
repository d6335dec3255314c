// Renaming cloud files and folders: each row planned with a name free among
// its siblings and the rows before it, and written only while the item keeps
// the name, place and protection the card showed.
// Touches: pure logic (the service calls it is given).
import { ApiError } from "../../api/errors";
import { catalogue } from "../../i18n";
import { AssistantError, AssistantPartialAction, isTimeout } from "../errors";
import type { ToolCall } from "../contract/tools";
import { renameApproved, type Decision, type PreparedItem, type RenameRow } from "../loop/plan";
import type { ExecutionResult } from "../loop/toolLoop";
import type { CloudActionApi, CloudActions, CloudItem } from "./cloud";
import { extensionChangeNeedsApproval, nameCandidates, nameKey, validItemName } from "./names";
import { errorCode } from "./renames";

const maxPlanned = 1_000;
const maxTried = 20;

type Kind = "file" | "folder";

export async function prepareCloudRenames(cloud: CloudActions, api: CloudActionApi, call: ToolCall): Promise<PreparedItem> {
  const siblings = new Map<string, Set<string>>();
  const planned = new Set<string>();
  const seen = new Set<string>();
  const rows: RenameRow[] = [];
  const items: (CloudItem | undefined)[] = [];
  for (const [index, input] of (call.input.items as { id: string; kind: Kind; newName: string }[]).entries()) {
    const row: RenameRow = { id: `${call.id}:rename:${index}`, itemId: input.id, currentName: "", requestedName: input.newName, name: input.newName, size: 0 };
    let item: CloudItem | undefined;
    try {
      item = await cloud.cloudItem(input.id, input.kind, true);
      Object.assign(row, { currentName: item.name, size: item.size });
      const key = `${input.kind}:${input.id}`;
      if (seen.has(key)) throw new AssistantError("assistant_rename_duplicate");
      seen.add(key);
      if (!validItemName(input.newName)) throw new AssistantError("invalid_name");
      const requested = input.newName.normalize("NFC");
      const scope = `${item.parentId ?? ""}:${input.kind}`;
      let names = siblings.get(scope);
      if (names === undefined) {
        const listing = await api.items(item.parentId);
        const others = input.kind === "file" ? listing.files : listing.folders;
        names = new Set(others.map((other) => nameKey(other.name)));
        siblings.set(scope, names);
      }
      let name = item.name;
      if (requested !== item.name) {
        const taken = (candidate: string) =>
          (names!.has(nameKey(candidate)) && nameKey(candidate) !== nameKey(item!.name)) || planned.has(`${scope}/${nameKey(candidate)}`);
        const free = [...nameCandidates(requested, maxPlanned)].find((candidate) => !taken(candidate));
        if (free === undefined) throw new AssistantError("name_conflict");
        name = free;
      }
      planned.add(`${scope}/${nameKey(name)}`);
      row.name = name;
      row.extensionChanged = extensionChangeNeedsApproval(item.name, name, input.kind === "folder");
    } catch (error) {
      if (isTimeout(error)) throw error;
      row.error = errorCode(error);
    }
    rows.push(row);
    items.push(item);
  }
  const texts = catalogue();
  return {
    action: call,
    label: texts.files.cloud,
    destination: texts.assistant.renamePreview,
    size: rows.reduce((sum, row) => sum + row.size, 0),
    verified: false,
    protected: items.some((item) => item?.protected === true),
    renames: rows,
    snapshot: { items },
  };
}

const isNameConflict = (error: unknown) => error instanceof ApiError && error.code === "name_conflict";

async function renameOne(api: CloudActionApi, item: CloudItem, planned: string): Promise<string> {
  for (const candidate of [...nameCandidates(planned, maxTried)].slice(0, maxTried)) {
    try {
      if (item.kind === "file") await api.updateFile(item.id, { name: candidate });
      else await api.updateFolder(item.id, { name: candidate });
      return candidate;
    } catch (error) {
      if (!isNameConflict(error)) throw error;
    }
  }
  throw new AssistantError("name_conflict");
}

export async function executeCloudRenames(
  cloud: CloudActions,
  api: CloudActionApi,
  item: PreparedItem,
  decision: Decision,
  signal: AbortSignal,
): Promise<ExecutionResult> {
  const selected = new Set(decision.selected.includes(item.action.id) ? decision.selected : []);
  const extensions = decision.changeExtensions === true;
  const items = (item.snapshot as { items: (CloudItem | undefined)[] }).items;
  const rows = item.renames ?? [];
  const approved = rows.map((row) => renameApproved(row, selected, extensions));
  if (approved.some((yes, index) => yes && items[index]?.protected === true)) await api.confirmProtectedRename();
  const renamed: object[] = [];
  const targets: object[] = [];
  let failed = false;
  for (const [index, row] of rows.entries()) {
    const planned = items[index];
    const base = { source: planned?.sourceFolder ?? "", currentName: row.currentName, requestedName: row.requestedName, name: row.name };
    if (!approved[index] || signal.aborted) {
      const reason = signal.aborted ? "assistant_stopped" : row.error ?? (row.extensionChanged ? "assistant_extension_required" : "assistant_approval_required");
      renamed.push({ ...base, skipped: reason });
      failed ||= row.error !== undefined;
      continue;
    }
    try {
      const now = await cloud.cloudItem(planned!.id, planned!.kind);
      if (now.name !== planned!.name || now.parentId !== planned!.parentId || (now.protected && !planned!.protected)) {
        throw new AssistantError("assistant_file_changed");
      }
      const name = await renameOne(api, now, row.name);
      renamed.push({ ...base, name, conflict: name !== row.requestedName.normalize("NFC") });
      targets.push({ name, itemId: now.id, folderId: now.parentId });
    } catch (error) {
      if (isTimeout(error) && targets.length > 0) throw new AssistantPartialAction({ renamed, targets }, error);
      if (isTimeout(error) || signal.aborted) throw error;
      failed = true;
      renamed.push({ ...base, error: errorCode(error) });
    }
  }
  return { value: { renamed, targets }, isError: failed };
}
