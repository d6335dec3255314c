// The page's side of the transfer engine's window test
// (transfers_window_test.cpp), run in the real window as the body of an async
// function with `input` defined before it: {userId, album: {id, name},
// sealed: {path, name, folderId}}. It puts one encrypted file into the
// album (the master key made on this computer), then downloads the whole
// album twice through the page's TransferEngine, and answers what the
// engine showed.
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

// One encrypted file uploaded as one body, its key wrapped under this computer's master key.
async function uploadSealed({ path, name, folderId }) {
  const created = await invoke("keys_create", { userId });
  await invoke("keys_commit", { userId });
  await client.putAccountKeys(created.wrappedMasterKey);
  const identity = await invoke("prepare_upload_source", { transferId: crypto.randomUUID(), path });
  const size = await invoke("encrypted_size", { len: identity.size });
  step = "reserveUpload";
  const { fileId, contentId } = await client.reserveUpload({ requestId: crypto.randomUUID(), name, encrypted: true, size, folderId });
  const sealed = await invoke("encrypt_for_upload", { transferId: crypto.randomUUID(), userId, source: { path, identity }, contentId });
  const sealedIdentity = await invoke("prepare_upload_source", { transferId: crypto.randomUUID(), path: sealed.tempPath });
  step = "presignUpload";
  const target = await client.presignUpload(fileId, contentId);
  await invoke("upload_single", {
    transferId: crypto.randomUUID(),
    path: sealed.tempPath,
    identity: sealedIdentity,
    target: { url: target.url, headers: target.headers ?? {} },
    size,
  });
  step = "completeUpload";
  const file = await client.completeUpload(fileId, null, sealed.wrappedKey, contentId);
  await invoke("discard_temp", { path: sealed.tempPath });
  return file;
}

async function run() {
  const sealed = await uploadSealed(input.sealed);
  const engine = new H.transfers.TransferEngine(client, () => {}, {
    userId,
    ensureReady: async () => {},
    onMissingKey: () => {},
  });
  step = "downloadFolder";
  await engine.downloadFolder(input.album);
  await engine.downloadFolder(input.album);
  const batches = engine.getBatches().map((batch) => ({
    total: batch.total,
    preparing: batch.preparing,
    entries: batch.entries.map((entry) => ({ path: entry.path, status: entry.status, error: entry.error?.code ?? null })),
  }));
  const items = engine.getSnapshot().map((item) => ({
    name: item.name,
    status: item.status,
    path: item.path ?? null,
    error: item.error?.code ?? null,
  }));
  await engine.dispose();
  return { sealed, batches, items };
}

try {
  return await run();
} catch (error) {
  return { failedAt: step, error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
