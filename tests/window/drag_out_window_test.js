// The page's side of the drag-out tests (drag_out_window_test.cpp), run in
// the real window as the body of an async function with `input` defined
// before it. `input.step` says what to do:
//   "setup"   {userId, privateId, sealed: {path, name}}: makes the master
//             key, uploads `sealed` encrypted into the private folder and
//             keeps the transfer engine in window.__dragOut; answers the
//             cloud files by name ({id, name, size, encrypted}).
//   "start"   {files}: the engine's startFileDrag of those cloud files, while
//             the test holds the mouse button down; answers true.
//   "outcome" {name}: waits until the engine's row of that name has ended;
//             answers {status, error, destination}.
//   "settled" {}: waits until no download row is active or queued; answers
//             the rows left ([{name, status}]).
// A failure answers {failedAt, error}. The window tests' page waits
// (page_waits in tests/window/harness.hpp) come before it.
await loaded();
const H = window.__velunHarness;
let step = "";
const invoke = (name, args) => {
  step = name;
  return window.__VELUN_INTERNALS__.invoke(name, args);
};

async function setup() {
  const client = new H.api.ApiClient(undefined, "tok").withOptions({ retries: 0 });
  const created = await invoke("keys_create", { userId: input.userId });
  await invoke("keys_commit", { userId: input.userId });
  step = "putAccountKeys";
  await client.putAccountKeys(created.wrappedMasterKey);
  const engine = new H.transfers.VersionEngine(client, () => {}, {
    userId: input.userId,
    ensureReady: async () => {},
    onMissingKey: () => {},
  });
  // Every change of the engine wakes the page waits of later steps.
  engine.subscribe(() => document.dispatchEvent(new Event("velun-test")));
  window.__dragOut = { client, engine };
  step = "upload";
  const job = await engine.upload({ ...input.sealed, size: 0 }, { folderId: input.privateId, archive: false, encrypted: true });
  await job.finished;
  if (job.transfer.status !== "done") throw new Error(`the upload ended ${job.transfer.status}`);
  const files = {};
  for (const folderId of [input.privateId, input.docsId]) {
    step = "items";
    for (const file of (await client.items(folderId)).files) {
      files[file.name] = { id: file.id, name: file.name, size: file.size, encrypted: file.encrypted };
    }
  }
  return files;
}

async function start() {
  step = "startFileDrag";
  await window.__dragOut.engine.startFileDrag(input.files);
  return true;
}

function outcome() {
  const ended = ["done", "error", "cancelled"];
  return wait(() => {
    const row = window.__dragOut.engine.getSnapshot().find((t) => t.direction === "download" && t.name === input.name && ended.includes(t.status));
    if (row === undefined) return null;
    const error = row.error === undefined ? null : (row.error?.code ?? String(row.error));
    return { status: row.status, error, destination: row.destination ?? null };
  }, `the end of the drag of ${input.name}`);
}

function settled() {
  return wait(() => {
    const rows = window.__dragOut.engine.getSnapshot().filter((t) => t.direction === "download");
    if (rows.some((t) => t.status === "active" || t.status === "queued")) return null;
    return rows.map((t) => ({ name: t.name, status: t.status }));
  }, "the end of the drag's rows");
}

try {
  if (input.step === "setup") return await setup();
  if (input.step === "start") return await start();
  if (input.step === "outcome") return await outcome();
  if (input.step === "settled") return await settled();
  return { failedAt: "input", error: `no step ${input.step}` };
} catch (error) {
  return { failedAt: step, error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
