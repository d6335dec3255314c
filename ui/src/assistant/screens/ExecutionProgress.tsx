// Shown in place of the approval card while its plan runs: files and bytes
// done of the whole, as a bar and in words, in a live region.
// Touches: DOM (React elements only).
import { catalogue, formatBytes, useCatalogue } from "../../i18n";
import type { Progress } from "../controller/types";
import type { PreparedItem } from "../loop/plan";

const transferTools = new Set(["upload", "download"]);
const desktopSource = /^\/(?:Users|home)\/[^/]+\/Desktop(?=\/|$)/;

const filesOf = (item: PreparedItem) =>
  item.children !== undefined && item.children.length > 0 ? item.children.length : (item.folderInfo?.fileCount ?? 1);

export function executionFigures(items: readonly PreparedItem[], progress: Progress | null) {
  const transfers = items.filter((item) => transferTools.has(item.action.name));
  const filesTotal =
    progress?.filesTotal ?? progress?.total ?? (transfers.length > 0 ? transfers.reduce((sum, item) => sum + filesOf(item), 0) : items.length);
  const filesDone = Math.min(filesTotal, Math.max(0, progress?.filesDone ?? progress?.done ?? 0));
  const bytesTotal = progress?.bytesTotal ?? transfers.reduce((sum, item) => sum + item.size, 0);
  const bytesDone = Math.min(bytesTotal, Math.max(0, progress?.bytesDone ?? 0));
  const fromDesktop =
    transfers.length > 0 &&
    transfers.every((item) => item.action.name === "upload" && desktopSource.test(String(item.action.input.sourcePath ?? item.label)));
  return { filesTotal, filesDone, bytesTotal, bytesDone, fromDesktop };
}

export function ExecutionProgress({ items, progress }: { items: readonly PreparedItem[]; progress: Progress | null }) {
  const texts = useCatalogue()();
  const figures = executionFigures(items, progress);
  const byBytes = figures.bytesTotal > 0;
  const fraction = byBytes
    ? figures.bytesDone / figures.bytesTotal
    : figures.filesTotal > 0
      ? figures.filesDone / figures.filesTotal
      : 0;
  const title = figures.fromDesktop ? texts.assistant.executionPlace(catalogue().assistant.macFolders.Desktop) : texts.assistant.executionTitle;
  return (
    <section className="assistant-execution" aria-live="polite">
      <h3>{title}</h3>
      <progress max={1} value={fraction} />
      <p>{texts.assistant.executionFiles(figures.filesDone, figures.filesTotal)}</p>
      {byBytes && <p>{texts.assistant.executionBytes(formatBytes(figures.bytesDone), formatBytes(figures.bytesTotal))}</p>}
      <p className="assistant-activity-detail">{texts.assistant.backgroundProgress}</p>
    </section>
  );
}
