// The progress of the assistant's own tasks, one store per transfer engine,
// read by the transfers tray and the menu-bar summary beside the engine's
// rows. Rows are added, replaced and removed by their id.
// Touches: pure logic.
import { createStore, type Listener } from "../kit/store";

export interface TaskProgress {
  id: string;
  // "task", "upload" or "download"; any other value counts as mixed work.
  direction: string;
  filesTotal: number;
  filesDone: number;
  bytesTotal: number;
  bytesDone: number;
}

export interface TaskProgressStore {
  subscribe(listener: Listener): () => void;
  getSnapshot(): readonly TaskProgress[];
  // Adds or replaces the row of `id`; null removes it.
  set(id: string, row: TaskProgress | null): void;
}

const stores = new WeakMap<object, TaskProgressStore>();

function createTaskProgressStore(): TaskProgressStore {
  const store = createStore<readonly TaskProgress[]>([]);
  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    set(id, row) {
      const rows = store.getSnapshot();
      const index = rows.findIndex((one) => one.id === id);
      if (row === null) {
        if (index >= 0) store.set(rows.filter((one) => one.id !== id));
        return;
      }
      const stored = { ...row, id };
      store.set(index >= 0 ? rows.map((one, at) => (at === index ? stored : one)) : [...rows, stored]);
    },
  };
}

// The one task-progress store attached to the engine, created on first use.
export function taskProgressFor(engine: object): TaskProgressStore {
  let store = stores.get(engine);
  if (store === undefined) {
    store = createTaskProgressStore();
    stores.set(engine, store);
  }
  return store;
}
