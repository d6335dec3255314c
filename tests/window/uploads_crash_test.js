// The page's side of the upload crash test (uploads_crash_test.cpp), run in
// the real window as the body of an async function with `input` defined
// before it: {userId, folderId, file: {path, name}, makeKey, wait}. It reads
// the journal left by the killed run and checks that it holds a state an
// upload may be in; then it resumes every record through the engine (or
// starts the upload when the journal is empty and the folder does not hold
// the file yet). With `wait` it waits for the uploads to end and downloads
// the stored file back; otherwise it answers at once and is killed.
// The window tests' page waits (page_waits in tests/window/harness.hpp) come
// before it.
await loaded();
const H = window.__velunHarness;
let step = "";
const invoke = (name, args) => {
  step = name;
  return window.__VELUN_INTERNALS__.invoke(name, args);
};
const client = new H.api.ApiClient(undefined, "tok").withOptions({ retries: 0 });
const { userId, folderId, file } = input;

// One journal record as a moment of an upload: a queued record, or an
// active one whose parts are only ever stored after its ciphertext and key.
function problemOf(record) {
  if (record.path !== file.path) return "a record of another file";
  if (record.queued) {
    if (record.upload.contentId || record.parts.length > 0 || record.wrappedKey) return "a queued record with progress";
    return null;
  }
  if (!record.upload.contentId) return "an active record without its content";
  if (!record.upload.encrypted) return "a plain record of an encrypted upload";
  if (record.parts.length > 0 && !record.wrappedKey) return "parts stored before the ciphertext was recorded";
  if (record.wrappedKey && record.sourcePath === record.path) return "a key without its ciphertext";
  const numbers = record.parts.map((part) => part.partNumber);
  if (new Set(numbers).size !== numbers.length) return "a part stored twice";
  return null;
}

async function run() {
  if (input.makeKey) {
    const created = await invoke("keys_create", { userId });
    await invoke("keys_commit", { userId });
    step = "putAccountKeys";
    await client.putAccountKeys(created.wrappedMasterKey);
  }
  const journal = await invoke("upload_journal_list", { userId });
  const problems = journal.map(problemOf).filter((problem) => problem !== null);
  if (journal.length > 1) problems.push(`${journal.length} records of one upload`);
  const moment = journal.length === 0 ? "none" : journal[0].queued ? "queued" : journal[0].wrappedKey ? `parts ${journal[0].parts.length}` : "reserved";
  const engine = new H.transfers.VersionEngine(client, () => {}, { userId, ensureReady: async () => {}, onMissingKey: () => {} });
  const jobs = [];
  step = "items";
  const stored = (await client.items(folderId)).files.find((item) => item.name === file.name);
  if (journal.length === 0 && stored === undefined) {
    jobs.push(await engine.upload({ ...file, size: 0 }, { folderId, archive: false, encrypted: true }));
  }
  for (const record of journal) {
    step = "resume";
    jobs.push(
      await engine.upload(
        { path: record.path, name: record.name, size: 0 },
        { folderId: record.folderId ?? null, archive: record.archive, encrypted: record.upload.encrypted, record },
      ),
    );
  }
  if (!input.wait) return { problems, moment };
  await Promise.all(jobs.map((job) => job.finished));
  const rows = jobs.map((job) => ({ status: job.transfer.status, error: job.transfer.error?.code ?? job.transfer.error?.message ?? null }));
  const after = await invoke("upload_journal_list", { userId });
  step = "items";
  const final = (await client.items(folderId)).files.find((item) => item.name === file.name);
  step = "download";
  const path = await engine.download({ id: final.id, name: "back.bin", size: final.size, encrypted: true }, null, new AbortController().signal, "check");
  await engine.dispose();
  const copies = (await client.items(folderId)).files.filter((item) => item.name === file.name).length;
  return { problems, moment, rows, journal: after, path, copies };
}

try {
  return await run();
} catch (error) {
  return { failedAt: step, error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
