// The page's side of the road test (road_window_test.cpp), run in the real
// window as the body of an async function with `input` defined before it:
// {userId, docsId, privateId, plain: {path, name}, sealed: {path, name},
//  nextVersion: {path}}. It walks the road of one upload for each file and
// the road of one download for both, as the transfer engine does, through
// the page's ApiClient and the native commands, and answers what it saw.
// The harness's page waits (page_waits in harness.hpp) come before it.
await loaded();
const H = window.__velunHarness;
// The last step started, named in the answer when the road breaks.
let step = "";
const invoke = (name, args) => {
  step = name;
  return window.__VELUN_INTERNALS__.invoke(name, args);
};
// The engine's client has its own retries switched off: it owns every retry.
const client = new H.api.ApiClient(undefined, "tok").withOptions({ retries: 0 });
const userId = input.userId;
const transferId = () => crypto.randomUUID();

// Journal writes are strictly sequential.
let journal = Promise.resolve();
const write = (changes) => (journal = journal.then(() => invoke("upload_journal_write_batch", { userId, changes })));

// Runs tasks with at most `limit` at once; their results in order.
async function limited(limit, tasks) {
  const results = [];
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const index = next++;
      results[index] = await tasks[index]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  return results;
}

// The parts of a multipart upload, four of the file at once, each ETag
// journalled as it comes.
async function sendParts(reservation, body, record) {
  const { fileId, contentId, partSize, partCount } = reservation;
  const numbers = Array.from({ length: partCount }, (_, i) => i + 1);
  const { parts: targets } = await client.uploadParts(fileId, numbers, contentId);
  const jobId = transferId();
  const sent = await limited(
    4,
    targets.map((target) => async () => {
      const offset = (target.partNumber - 1) * partSize;
      const length = Math.min(partSize, body.identity.size - offset);
      const etag = await invoke("upload_part", {
        transferId: `${jobId}-${target.partNumber}`,
        source: body,
        offset,
        length,
        target: { url: target.url, headers: target.headers ?? {} },
      });
      record.parts.push({ partNumber: target.partNumber, etag });
      await write([[contentId, { ...record, parts: [...record.parts] }]]);
      return { partNumber: target.partNumber, etag };
    }),
  );
  return sent.sort((a, b) => a.partNumber - b.partNumber);
}

async function sendSingle(reservation, body) {
  const target = await client.presignUpload(reservation.fileId, reservation.contentId);
  await invoke("upload_single", {
    transferId: transferId(),
    path: body.path,
    identity: body.identity,
    target: { url: target.url, headers: target.headers ?? {} },
    size: body.identity.size,
  });
}

// The road of one upload of a new file into a folder.
async function upload(file, folderId, encrypted) {
  const queued = await invoke("upload_journal_enqueue", {
    userId,
    input: { path: file.path, name: file.name, folderId, archive: false, encrypted },
  });
  const identity = await invoke("prepare_upload_source", { transferId: transferId(), path: file.path });
  const sha256 = await invoke("fingerprint_upload_source", {
    transferId: transferId(),
    source: { path: file.path, identity },
  });
  let size = identity.size;
  if (encrypted) {
    // The key gate: the master key is on this computer.
    const { hasLocalKey } = await invoke("keys_local_status", { userId });
    if (!hasLocalKey) throw new Error("no master key on this computer");
    size = await invoke("encrypted_size", { len: identity.size });
  }
  const reservation = await client.reserveUpload({
    requestId: queued.upload.fileId,
    name: file.name,
    encrypted,
    size,
    folderId,
    ...(encrypted ? {} : { sha256 }),
  });
  const { fileId, contentId } = reservation;
  const upload = { fileId, contentId, method: reservation.method, encrypted };
  if (reservation.method === "multipart") Object.assign(upload, { partSize: reservation.partSize, partCount: reservation.partCount });
  const record = {
    queuedId: queued.upload.fileId,
    upload,
    path: file.path,
    name: file.name,
    identity,
    folderId,
    archive: false,
    parts: [],
    sourcePath: file.path,
    sourceIdentity: identity,
  };
  await write([[contentId, record]]);
  await client.renewUpload(fileId, contentId);

  let body = { path: file.path, identity };
  if (encrypted) {
    const sealed = await invoke("encrypt_for_upload", {
      transferId: transferId(),
      userId,
      source: { path: file.path, identity },
      contentId,
    });
    if (sealed.size !== size) throw new Error(`ciphertext of ${sealed.size} bytes, ${size} reserved`);
    const sealedIdentity = await invoke("prepare_upload_source", { transferId: transferId(), path: sealed.tempPath });
    Object.assign(record, { sourcePath: sealed.tempPath, sourceIdentity: sealedIdentity, wrappedKey: sealed.wrappedKey });
    await write([[contentId, { ...record }]]);
    body = { path: sealed.tempPath, identity: sealedIdentity };
  }
  const parts = reservation.method === "multipart" ? await sendParts(reservation, body, record) : null;
  if (parts === null) await sendSingle(reservation, body);

  await invoke("verify_upload_source", { path: file.path, identity });
  if (encrypted) await invoke("verify_upload_source", { path: body.path, identity: body.identity });
  const stored = await client.completeUpload(fileId, parts, record.wrappedKey ?? null, contentId);
  await journal;
  await invoke("upload_journal_remove_batch", { userId, ids: [contentId] });
  if (encrypted) await invoke("discard_temp", { path: body.path });
  return { file: stored, sha256, size: identity.size, method: reservation.method, partCount: reservation.partCount ?? 1, ciphertext: body.path };
}

// The road of one download into the Downloads folder. The expected size is
// the size the service lists: what storage holds (for an encrypted file,
// its ciphertext).
async function download(file) {
  const target = await client.download(file.id);
  return invoke("download_file", {
    transferId: transferId(),
    url: target.url,
    destination: { protection: { userId, fileId: file.id }, fileName: file.name, expectedSize: file.size },
    encryption: target.encrypted ? { userId, contentId: target.contentId, wrappedKey: target.wrappedKey } : null,
  });
}

async function road() {
  const created = await invoke("keys_create", { userId });
  await invoke("keys_commit", { userId });
  await client.putAccountKeys(created.wrappedMasterKey);

  const plain = await upload(input.plain, input.docsId, false);
  const sealed = await upload(input.sealed, input.privateId, true);
  const downloads = {
    plain: await download(plain.file),
    sealed: await download(sealed.file),
  };

  // A second version of the plain file, then the first one staged again.
  const nextIdentity = await invoke("prepare_upload_source", { transferId: transferId(), path: input.nextVersion.path });
  const nextVersion = await client.reserveVersion(plain.file.id, {
    requestId: crypto.randomUUID(),
    expectedCurrentVersionId: plain.file.currentVersionId,
    size: nextIdentity.size,
    encrypted: false,
  });
  await sendSingle(nextVersion.upload, { path: input.nextVersion.path, identity: nextIdentity });
  await client.completeUpload(plain.file.id, null, null, nextVersion.upload.contentId);
  const { versions } = await client.listVersions(plain.file.id);
  const first = versions.find((version) => version.number === 1);
  const source = await client.downloadVersion(plain.file.id, first.id);
  const staged = await invoke("prepare_version_source", {
    transferId: transferId(),
    url: source.url,
    expectedSize: source.size,
    protection: { userId, fileId: plain.file.id },
    encryption: null,
  });
  await invoke("discard_version_source", { path: staged.path });

  return {
    plain: { sha256: plain.sha256, method: plain.method, file: plain.file },
    sealed: { method: sealed.method, partCount: sealed.partCount, file: sealed.file, ciphertext: sealed.ciphertext },
    downloads,
    versions: versions.map((version) => ({ number: version.number, sha256: version.sha256 })),
    staged: { sha256: staged.sha256, path: staged.path },
    journal: await invoke("upload_journal_list", { userId }),
  };
}

try {
  return await road();
} catch (error) {
  return { failedAt: step, error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
