// Counts what arrived in the user's upload requests between two polls: the
// first poll of a scope only records the counts, later ones report every
// request whose count of completed files rose, and by how much.
// Touches: pure logic.

export interface ReceiptSource {
  readonly publicRef: string;
  readonly title: string;
  readonly completedFiles: number;
}

export interface Receipt {
  publicRef: string;
  title: string;
  count: number;
}

export class ReceiptCounter {
  private scope: string | null = null;
  private counts = new Map<string, number>();

  // A new scope (another account or session) starts counting afresh. A
  // request first seen after the first poll counts from zero.
  update(scope: string, requests: readonly ReceiptSource[]): Receipt[] {
    const first = scope !== this.scope;
    const previous = first ? new Map<string, number>() : this.counts;
    const receipts: Receipt[] = [];
    const counts = new Map<string, number>();
    for (const request of requests) {
      counts.set(request.publicRef, request.completedFiles);
      const before = previous.get(request.publicRef) ?? 0;
      if (!first && request.completedFiles > before) {
        receipts.push({ publicRef: request.publicRef, title: request.title, count: request.completedFiles - before });
      }
    }
    this.scope = scope;
    this.counts = counts;
    return receipts;
  }
}
