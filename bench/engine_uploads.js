// The page's side of bench_engine_uploads, run in the real window as the
// body of an async function with `input` = {userId, folderId, file: {path,
// name}, rounds}. The same encrypted file is uploaded by the page's engine
// and by a bare script that makes the same native calls and requests, four
// parts at a time, alternating in the same run; it answers the seconds and
// bytes of each.
// The window tests' page waits (page_waits in tests/window/harness.hpp) come
// before it.
await loaded();
const H = window.__velunHarness;
const invoke = (name, args) => window.__VELUN_INTERNALS__.invoke(name, args);
const client = new H.api.ApiClient(undefined, "tok").withOptions({ retries: 0 });
const { userId, folderId, file } = input;

async function limited(limit, tasks) {
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) await tasks[next++]();
  };
  await Promise.all(Array.from({ length: limit }, worker));
}

// Prepare and fingerprint, reserve, encrypt, part URLs 100 at a time, parts 4 at a time, complete.
async function bare(name) {
  const identity = await invoke("prepare_upload_source", { transferId: crypto.randomUUID(), path: file.path });
  await invoke("fingerprint_upload_source", { transferId: crypto.randomUUID(), source: { path: file.path, identity } });
  const size = await invoke("encrypted_size", { len: identity.size });
  const reserved = await client.reserveUpload({ requestId: crypto.randomUUID(), name, encrypted: true, size, folderId });
  const sealed = await invoke("encrypt_for_upload", {
    transferId: crypto.randomUUID(),
    userId,
    source: { path: file.path, identity },
    contentId: reserved.contentId,
  });
  const source = {
    path: sealed.tempPath,
    identity: await invoke("prepare_upload_source", { transferId: crypto.randomUUID(), path: sealed.tempPath }),
  };
  const parts = [];
  for (let first = 1; first <= reserved.partCount; first += 100) {
    const numbers = [];
    for (let n = first; n < first + 100 && n <= reserved.partCount; n++) numbers.push(n);
    const { parts: urls } = await client.uploadParts(reserved.fileId, numbers, reserved.contentId);
    await limited(
      4,
      urls.map((part) => async () => {
        const offset = (part.partNumber - 1) * reserved.partSize;
        const etag = await invoke("upload_part", {
          transferId: crypto.randomUUID(),
          source,
          offset,
          length: Math.min(reserved.partSize, size - offset),
          target: { url: part.url, headers: part.headers ?? {} },
        });
        parts.push({ partNumber: part.partNumber, etag });
      }),
    );
  }
  parts.sort((a, b) => a.partNumber - b.partNumber);
  await client.completeUpload(reserved.fileId, parts, sealed.wrappedKey, reserved.contentId);
  await invoke("discard_temp", { path: sealed.tempPath });
  return size;
}

async function throughEngine(name) {
  const engine = new H.transfers.VersionEngine(client, () => {}, { userId, ensureReady: async () => {}, onMissingKey: () => {} });
  const job = await engine.upload({ path: file.path, name, size: 0 }, { folderId, archive: false, encrypted: true });
  await job.finished;
  const item = job.transfer;
  await engine.dispose();
  if (item.status !== "done") throw new Error(`engine upload failed: ${item.error?.code ?? item.error?.message}`);
  return item.size;
}

async function timed(run, name) {
  const start = performance.now();
  const bytes = await run(name);
  return { bytes, seconds: (performance.now() - start) / 1000 };
}

try {
  const created = await invoke("keys_create", { userId });
  await invoke("keys_commit", { userId });
  await client.putAccountKeys(created.wrappedMasterKey);
  const rounds = [];
  for (let round = 0; round < input.rounds; round++) {
    rounds.push({ bare: await timed(bare, `bare-${round}.bin`), engine: await timed(throughEngine, `engine-${round}.bin`) });
  }
  return { rounds };
} catch (error) {
  return { error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
