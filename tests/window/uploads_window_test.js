// The page's side of the upload window test (uploads_window_test.cpp), run in
// the real window as the body of an async function with `input` defined
// before it: {userId, plainFolderId, privateFolderId, plain, big, report,
// reportNewer, dropped}, each file {path, name}. Uploads through the page's
// engine: a plain single body, an encrypted multipart file, an encrypted
// file, a newer version of it and a restore of its first version, and a
// plain file whose PUT answer the service drops; then downloads each stored
// file back and answers the local paths.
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
const userId = input.userId;

async function uploaded(engine, file, options) {
  step = `upload ${file.name}`;
  const job = await engine.upload({ ...file, size: 0 }, { archive: false, ...options });
  await job.finished;
  const item = job.transfer;
  if (item.status !== "done") throw new Error(`${file.name}: ${item.status} ${item.error?.code ?? item.error?.message ?? ""}`);
  return { file: job.uploadedFile, item: { name: item.name, size: item.size, sent: item.sent } };
}

async function downloaded(engine, file, name) {
  step = `download ${name}`;
  return engine.download({ id: file.id, name, size: file.size, encrypted: file.encrypted }, null, new AbortController().signal, "check");
}

async function run() {
  const created = await invoke("keys_create", { userId });
  await invoke("keys_commit", { userId });
  step = "putAccountKeys";
  await client.putAccountKeys(created.wrappedMasterKey);
  const engine = new H.transfers.VersionEngine(client, () => {}, { userId, ensureReady: async () => {}, onMissingKey: () => {} });
  const plainInto = { folderId: input.plainFolderId, encrypted: false };
  const privateInto = { folderId: input.privateFolderId, encrypted: true };

  const dropped = await uploaded(engine, input.dropped, plainInto);
  const plain = await uploaded(engine, input.plain, plainInto);
  const big = await uploaded(engine, input.big, privateInto);
  const report = await uploaded(engine, input.report, privateInto);

  step = "uploadNewVersion";
  const newer = await engine.uploadNewVersion(report.file, input.reportNewer.path);
  step = "listVersions";
  const versions = await client.listVersions(report.file.id);
  const first = versions.versions.find((version) => version.id === report.file.currentVersionId);
  step = "restoreVersion";
  const restored = await engine.restoreVersion(newer.file, first);

  const paths = {
    plain: await downloaded(engine, plain.file, "plain-back.bin"),
    big: await downloaded(engine, big.file, "big-back.bin"),
    dropped: await downloaded(engine, dropped.file, "dropped-back.bin"),
    restored: await downloaded(engine, restored.file, "restored-back.bin"),
  };
  step = "journal";
  const journal = await invoke("upload_journal_list", { userId });
  const rows = engine.getSnapshot().map((item) => ({ name: item.name, status: item.status, direction: item.direction }));
  await engine.dispose();
  return {
    paths,
    journal,
    rows,
    big: big.item,
    bigFileId: big.file.id,
    droppedContentId: dropped.file.currentVersionId,
    newer: newer.status,
    restored: { status: restored.status, versionCount: restored.file.versionCount, encrypted: restored.file.encrypted },
  };
}

try {
  return await run();
} catch (error) {
  return { failedAt: step, error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
