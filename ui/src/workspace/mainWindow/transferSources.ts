// Where each transfer of the window came from, so that a failed one can be
// started again from the same local file or cloud file.
// Touches: pure logic.
import type { TransferItem } from "../../transfers";
import type { FileRow } from "./rows";

export type TransferSource =
  | { kind: "upload"; path: string; target: string | null; archive: boolean }
  | { kind: "download"; file: FileRow };

type Transfer = Pick<TransferItem, "id" | "name" | "direction">;

export interface UploadWatch {
  // Notes the transfers that appeared since the watch began.
  see(transfers: readonly Transfer[]): void;
  // Records every path whose name identifies exactly one new upload.
  finish(): void;
}

function lastSegment(path: string): string {
  const segments = path.split(/[/\\]/).filter((segment) => segment !== "");
  return segments[segments.length - 1] ?? "";
}

function countBy<T>(items: readonly T[], keyOf: (item: T) => string): Map<string, number> {
  const counts = new Map<string, number>();
  for (const item of items) counts.set(keyOf(item), (counts.get(keyOf(item)) ?? 0) + 1);
  return counts;
}

export class TransferSources {
  private readonly sources = new Map<string, TransferSource>();

  get(id: string): TransferSource | undefined {
    return this.sources.get(id);
  }

  forget(id: string): void {
    this.sources.delete(id);
  }

  // An upload's transfer carries only the file's name; a name that two paths
  // or two new uploads share could belong to either, so it is not recorded.
  watchUploads(
    existing: Iterable<string>,
    paths: readonly string[],
    target: string | null,
    archive: boolean,
  ): UploadWatch {
    const seen = new Set(existing);
    const uploadsByName = new Map<string, string[]>();
    return {
      see: (transfers) => {
        for (const transfer of transfers) {
          if (seen.has(transfer.id)) continue;
          seen.add(transfer.id);
          if (transfer.direction !== "upload") continue;
          uploadsByName.set(transfer.name, [...(uploadsByName.get(transfer.name) ?? []), transfer.id]);
        }
      },
      finish: () => {
        const pathsByName = countBy(paths, lastSegment);
        for (const path of paths) {
          const name = lastSegment(path);
          const uploads = uploadsByName.get(name) ?? [];
          if (uploads.length !== 1 || pathsByName.get(name) !== 1) continue;
          this.sources.set(uploads[0]!, { kind: "upload", path, target, archive });
        }
      },
    };
  }

  recordDownload(existing: Iterable<string>, transfers: readonly Transfer[], file: FileRow): string | undefined {
    const old = new Set(existing);
    const started = transfers.find(
      (transfer) => !old.has(transfer.id) && transfer.direction === "download" && transfer.name === file.name,
    );
    if (started === undefined) return undefined;
    this.sources.set(started.id, { kind: "download", file });
    return started.id;
  }

  // Keeps only the transfers that are still listed.
  prune(listed: Iterable<string>): void {
    const keep = new Set(listed);
    for (const id of [...this.sources.keys()]) if (!keep.has(id)) this.sources.delete(id);
  }
}
