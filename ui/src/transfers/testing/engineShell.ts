// The shell fake answering what every engine test needs: work tokens,
// cancellation and journal batches, recorded for the test to read.
// Touches: the shell fake.
import { vi } from "vitest";
import { shell, type FakeBridge } from "../../shell/fakeBridge";

export interface EngineShell {
  bridge: FakeBridge;
  // Work tokens held now, by id.
  work: Set<string>;
  cancelled: string[];
}

export function answerEngineCommands(): EngineShell {
  const bridge = shell();
  const work = new Set<string>();
  const cancelled: string[] = [];
  bridge.handle("transfer_work", ({ id, active }: { id: string; active: boolean }) => {
    if (active) work.add(id);
    else work.delete(id);
  });
  bridge.handle("cancel_transfer", ({ transferId }: { transferId: string }) => {
    cancelled.push(transferId);
  });
  bridge.handle("upload_journal_write_batch", () => null);
  bridge.handle("keys_local_status", () => ({ hasLocalKey: true }));
  return { bridge, work, cancelled };
}

// Lets every pending promise callback and zero-delay timer run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await vi.advanceTimersByTimeAsync(0);
}
