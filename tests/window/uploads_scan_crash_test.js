// The page's side of the folder-planning crash test
// (uploads_scan_crash_test.cpp), run in the real window as the body of an
// async function with `input` defined before it. `input.step`:
//   "plan"     {userId, docsId, folder}: plans the local folder into the
//              cloud folder Docs as one batch, conflicts answered "skip",
//              and answers at once (the planning goes on until the test
//              kills the process).
//   "journal"  {userId}: the journal's records (their paths) and planning
//              intents as the native side holds them.
//   "restart"  {userId}: a fresh engine loads the journal; answers the
//              unfinished records' paths and the batches with their entries.
//   "discard"  discards the unfinished records; answers the journal after.
//   "resume"   starts resuming the unfinished records and answers once the
//              first of them runs (the others go on in the background).
//   "retry"    retries the interrupted batch, waits until every upload has
//              ended and answers the journal, the intents, the batches left
//              and the rows that did not end done.
//   "listing"  {folderId}: the names of the cloud folder's files.
// A failure answers {failedAt, error}. The window tests' page waits
// (page_waits in tests/window/harness.hpp) come before it.
await loaded();
const H = window.__velunHarness;
let step = "";
const invoke = (name, args) => {
  step = name;
  return window.__VELUN_INTERNALS__.invoke(name, args);
};
const codeOf = (error) => (error === undefined || error === null ? null : (error.code ?? String(error)));

function engine() {
  if (window.__scan) return window.__scan;
  const client = new H.api.ApiClient(undefined, "tok").withOptions({ retries: 0 });
  const made = new H.transfers.BatchEngine(client, () => {}, {
    userId: input.userId,
    ensureReady: async () => {},
    onMissingKey: () => {},
  });
  made.setConflictResolver(async () => "skip", () => {});
  made.subscribe(() => document.dispatchEvent(new Event("velun-test")));
  window.__scan = { client, engine: made };
  return window.__scan;
}

const batches = (made) =>
  made.getBatches().map((batch) => ({
    id: batch.id,
    entries: batch.entries.map((entry) => ({ id: entry.id, status: entry.status, error: codeOf(entry.error), retryable: entry.retryable ?? false })),
  }));

async function plan() {
  const { client, engine: made } = engine();
  step = "items";
  const docs = (await client.items(input.docsId)).folder;
  void made.enqueuePaths([input.folder], docs);
  // The scan intent is the planning's first durable step.
  await wait(() => made.getBatches().length > 0, "the batch");
  return true;
}

async function journal() {
  const records = await invoke("upload_journal_list", { userId: input.userId });
  const intents = await invoke("upload_journal_scans", { userId: input.userId });
  return { paths: records.map((record) => record.path).sort(), intents: intents.length };
}

async function restart() {
  const { engine: made } = engine();
  step = "loadJournal";
  await made.loadJournal();
  return { paths: made.getUnfinished().map((record) => record.path).sort(), batches: batches(made) };
}

async function discard() {
  const { engine: made } = engine();
  step = "recoverUploads";
  await made.recoverUploads(false);
  return { unfinished: made.getUnfinished().length, ...(await journal()) };
}

async function resume() {
  const { engine: made } = engine();
  step = "recoverUploads";
  const resumed = made.recoverUploads(true);
  await wait(() => made.getSnapshot().length > 0, "a resumed upload");
  void resumed.catch(() => {});
  return { unfinished: made.getUnfinished().length };
}

async function retry() {
  const { engine: made } = engine();
  const interrupted = made.getBatches().find((batch) => batch.entries.some((entry) => codeOf(entry.error) === "upload_scan_incomplete"));
  if (interrupted === undefined) return { failedAt: "retry", error: "no interrupted batch" };
  step = "retryPreparation";
  await made.retryPreparation(interrupted.entries[0].id);
  await wait(() => !made.hasWork() && made.getBatches().every((batch) => !batch.preparing), "every upload ended");
  const notDone = made
    .getSnapshot()
    .filter((row) => row.status !== "done")
    .map((row) => ({ name: row.name, status: row.status, error: codeOf(row.error) }));
  return { ...(await journal()), batches: batches(made).filter((batch) => batch.id === interrupted.id), notDone };
}

async function listing() {
  const { client } = engine();
  step = "items";
  return (await client.items(input.folderId)).files.map((file) => file.name);
}

try {
  if (input.step === "plan") return await plan();
  if (input.step === "journal") return await journal();
  if (input.step === "restart") return await restart();
  if (input.step === "discard") return await discard();
  if (input.step === "resume") return await resume();
  if (input.step === "retry") return await retry();
  if (input.step === "listing") return await listing();
  return { failedAt: "input", error: `no step ${input.step}` };
} catch (error) {
  return { failedAt: step, error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
