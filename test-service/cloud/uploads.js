'use strict';
// Upload reservations and their road: reserve (a new file, or a new version
// of one), presign the single body or the parts, renew the lease, complete
// against what storage holds, or abort. An upload is addressed by its file's
// id; "expectedContentId" names the content the caller still works on, and
// any other content than the file's pending or current one is a conflict.
const crypto = require('node:crypto');
const { contentKey, fail, newId, noContent, ok } = require('./state');
const { fileView, presignExpiry } = require('./views');
const { isId } = require('./schemas');

// Larger uploads go in parts; at most MAX_PARTS of them.
const MULTIPART_THRESHOLD = 104857600;
const MAX_PARTS = 10000;
// The single body's conditional write: a repeated send after a lost answer
// finds the object there (412) instead of replacing it.
const SINGLE_HEADERS = Object.freeze({ 'If-None-Match': '*' });

// Repeats of a reservation: the caller's request id maps to what was
// reserved, and the same body under it gets the same answer.
const requestKey = (ownerId, requestId) => `${ownerId}:${requestId}`;

function fingerprint(route, body) {
  const { requestId, ...rest } = body;
  return `${route}\n${JSON.stringify(rest, Object.keys(rest).sort())}`;
}

// The earlier answer's entry for a repeated request, or null. An entry
// whose file or version has been purged since is forgotten.
function repeated(state, ownerId, route, body) {
  if (!body.requestId) return null;
  const key = requestKey(ownerId, body.requestId);
  const entry = state.requestIds.get(key);
  if (!entry) return null;
  if (!state.files.has(entry.fileId) || (entry.contentId && !state.versions.has(entry.contentId))) {
    state.requestIds.delete(key);
    return null;
  }
  if (entry.fingerprint !== fingerprint(route, body)) fail(409, 'request_conflict');
  return entry;
}

function remember(state, ownerId, route, body, entry) {
  if (body.requestId) state.requestIds.set(requestKey(ownerId, body.requestId), { ...entry, fingerprint: fingerprint(route, body) });
  return entry;
}

function checkQuota(state, account, size) {
  if (state.usedBytes(account.id) + state.reservedBytes(account.id) + size > account.quotaBytes) fail(413, 'quota_exceeded');
}

// A pending version of the file and the reservation that uploads it.
function reserve(state, file, { kind, size, encrypted, level, sha256 = null, mime = null, note = null, deviceName = null }) {
  const version = state.addVersion(file, { size, privacyLevel: level, note, deviceName });
  const now = state.now();
  const reservation = {
    contentId: version.id,
    fileId: file.id,
    ownerId: file.ownerId,
    kind,
    size,
    encrypted,
    sha256: encrypted ? null : sha256,
    mime,
    base: file.currentVersionId,
    method: 'single',
    createdAt: now,
    leaseUntil: now + state.settings.leaseWindowSeconds * 1000,
    completing: null,
  };
  if (size > MULTIPART_THRESHOLD) {
    reservation.method = 'multipart';
    reservation.partSize = Math.max(state.settings.partSize, Math.ceil(size / MAX_PARTS));
    reservation.partCount = Math.ceil(size / reservation.partSize);
    reservation.uploadId = newId();
  }
  state.reservations.set(reservation.contentId, reservation);
  return reservation;
}

// The reservation as the page keeps it.
function reservedView(r) {
  const view = { fileId: r.fileId, contentId: r.contentId, method: r.method, encrypted: r.encrypted };
  if (r.method === 'multipart') Object.assign(view, { partSize: r.partSize, partCount: r.partCount });
  return view;
}

// A single upload's target: the reservation with its presigned URL.
function withTarget({ state, storage, origin }, upload) {
  if (upload.method !== 'single') return upload;
  const expiresAt = presignExpiry(state);
  const url = storage.signedUrl({
    origin, key: contentKey(upload.contentId), headers: SINGLE_HEADERS, expiresAtMs: expiresAt,
  });
  return { ...upload, headers: { ...SINGLE_HEADERS }, url, expiresAt };
}

function create(ctx) {
  const { state, account, body, query } = ctx;
  const reply = (upload) => ok(query.get('reserve') === '1' ? upload : withTarget(ctx, upload));
  const repeat = repeated(state, account.id, 'upload', body);
  if (repeat) return reply(repeat.upload);
  const folderId = body.folderId ?? null;
  if (folderId !== null) state.liveFolder(account.id, folderId);
  const effective = state.effectiveLevel(folderId);
  if (effective !== 'standard' && !body.encrypted) fail(409, 'folder_encryption_changed');
  state.checkName(account.id, folderId, body.name);
  checkQuota(state, account, body.size);
  const file = state.addFile(account.id, folderId, { name: body.name, area: body.area });
  const level = body.encrypted ? (effective === 'standard' ? 'private' : effective) : 'standard';
  const reservation = reserve(state, file, {
    kind: 'file', size: body.size, encrypted: body.encrypted, level, sha256: body.sha256, mime: body.mime ?? null,
    deviceName: ctx.session.deviceName,
  });
  const upload = reservedView(reservation);
  remember(state, account.id, 'upload', body, { upload, fileId: file.id, contentId: reservation.contentId });
  return reply(upload);
}

// The upload that a request addresses: {file, reservation} while pending,
// {file, reservation: null} once the content named (or, without a guard,
// the file) is complete.
function addressed({ state, account, params, query }) {
  const file = state.ownFile(account.id, params.id);
  if (!file) fail(404, 'not_found');
  const guard = query.get('expectedContentId');
  if (guard !== null && !isId(guard)) fail(400, 'invalid_request');
  if (guard !== null) {
    const reservation = state.reservations.get(guard);
    if (reservation && reservation.fileId === file.id) return { file, reservation };
    if (guard === file.currentVersionId) return { file, reservation: null };
    fail(409, 'version_conflict');
  }
  const [latest] = state.pendingOf(file.id).sort((a, b) => b.createdAt - a.createdAt);
  if (latest) return { file, reservation: latest };
  if (file.currentVersionId !== null) return { file, reservation: null };
  return fail(404, 'not_found');
}

function uploadState(ctx) {
  const { file, reservation } = addressed(ctx);
  return ok(reservation ? { status: 'pending' } : { status: 'ready', file: fileView(ctx.state, file) });
}

function presign(ctx) {
  const { reservation } = addressed(ctx);
  if (!reservation) fail(409, 'upload_completed');
  return ok(withTarget(ctx, reservedView(reservation)));
}

// A renewal of a completed upload has nothing left to keep and succeeds.
function lease(ctx) {
  const { reservation } = addressed(ctx);
  if (reservation) reservation.leaseUntil = ctx.state.now() + ctx.state.settings.leaseWindowSeconds * 1000;
  return noContent();
}

function parts(ctx) {
  const { state, storage, origin, body } = ctx;
  const { reservation: r } = addressed(ctx);
  if (!r) fail(409, 'upload_completed');
  if (r.method !== 'multipart') fail(409, 'wrong_upload_method');
  if (body.partNumbers.some((n) => n > r.partCount)) fail(400, 'invalid_request');
  const expiresAt = presignExpiry(state);
  return ok({
    parts: body.partNumbers.map((partNumber) => ({
      partNumber,
      url: storage.signedUrl({ origin, key: contentKey(r.contentId), partNumber, uploadId: r.uploadId, expiresAtMs: expiresAt }),
    })),
    expiresAt,
  });
}

// The single body as stored, checked against the reservation.
function storedBody(storage, r) {
  const blob = storage.object(contentKey(r.contentId));
  if (!blob) fail(409, 'upload_incomplete');
  if (blob.size !== r.size) fail(409, 'size_mismatch');
  return blob;
}

// Every part as stored, checked against the parts the caller names (each
// once, with the ETag the storage gave) and the sizes the reservation implies.
function storedParts(storage, r, given) {
  if (!given) fail(400, 'invalid_request');
  const numbers = given.map((p) => p.partNumber);
  if (new Set(numbers).size !== numbers.length || numbers.some((n) => n > r.partCount)) fail(400, 'invalid_request');
  const blobs = [];
  for (let n = 1; n <= r.partCount; n++) {
    const named = given.find((p) => p.partNumber === n);
    const blob = named && storage.object(contentKey(r.contentId), r.uploadId, n);
    if (!blob) fail(409, 'upload_incomplete');
    if (blob.etag !== named.etag) fail(409, 'etag_mismatch');
    const expected = n < r.partCount ? r.partSize : r.size - r.partSize * (r.partCount - 1);
    if (blob.size !== expected) fail(409, 'size_mismatch');
    blobs.push(blob);
  }
  return blobs;
}

// Storage's tag of an object put together from parts.
function multipartTag(blobs) {
  const md5 = crypto.createHash('md5');
  for (const blob of blobs) md5.update(Buffer.from(blob.md5, 'hex'));
  return `"${md5.digest('hex')}-${blobs.length}"`;
}

// Makes the reserved content the file's current version.
function apply(state, storage, file, r, blob, wrappedKey) {
  storage.setObject(contentKey(r.contentId), blob);
  for (let n = 1; n <= (r.partCount || 0); n++) storage.deletePart(contentKey(r.contentId), r.uploadId, n);
  state.reservations.delete(r.contentId);
  Object.assign(state.versions.get(r.contentId), {
    status: 'ready', size: blob.size, sha256: r.encrypted ? null : blob.sha256, wrappedKey: wrappedKey ?? null,
  });
  Object.assign(file, { currentVersionId: r.contentId, updatedAt: state.now() });
  if (r.mime) file.mime = r.mime;
  // The current version moved: what else was pending for the file is superseded.
  for (const other of state.pendingOf(file.id)) state.dropReservation(other);
}

async function finish(ctx, file, r) {
  const { state, storage, body } = ctx;
  if (r.encrypted && !body.wrappedKey) fail(400, 'wrapped_key_required');
  if (!r.encrypted && body.wrappedKey) fail(400, 'invalid_request');
  if (r.method === 'single' && body.parts) fail(400, 'invalid_request');
  if (r.method === 'single') {
    const blob = storedBody(storage, r);
    if (r.sha256 && r.sha256 !== blob.sha256) fail(409, 'sha256_mismatch');
    apply(state, storage, file, r, blob, body.wrappedKey);
    return ok(fileView(state, file));
  }
  const blobs = storedParts(storage, r, body.parts);
  const whole = await storage.concat(blobs);
  whole.etag = multipartTag(blobs);
  try {
    // Dropped (lease, abort) while the parts were put together.
    if (state.reservations.get(r.contentId) !== r) fail(409, 'version_conflict');
    if (r.sha256 && r.sha256 !== whole.sha256) fail(409, 'sha256_mismatch');
  } catch (err) {
    storage.discard(whole);
    throw err;
  }
  apply(state, storage, file, r, whole, body.wrappedKey);
  return ok(fileView(state, file));
}

// A completion repeated after it was applied answers with the same file; two
// at once are applied once.
async function complete(ctx) {
  const first = addressed(ctx);
  if (first.reservation && first.reservation.completing) await first.reservation.completing.catch(() => {});
  const { file, reservation } = addressed(ctx);
  if (!reservation) return ok(fileView(ctx.state, file));
  reservation.completing = finish(ctx, file, reservation);
  try {
    return await reservation.completing;
  } finally {
    reservation.completing = null;
  }
}

function abort({ state, account, params, query }) {
  const file = state.ownFile(account.id, params.id);
  if (!file) fail(404, 'not_found');
  const guard = query.get('expectedContentId');
  if (guard !== null && !isId(guard)) fail(400, 'invalid_request');
  const [latest] = state.pendingOf(file.id).sort((a, b) => b.createdAt - a.createdAt);
  const reservation = guard === null ? latest : state.reservations.get(guard);
  if (reservation && reservation.fileId === file.id) {
    state.dropReservation(reservation);
    return noContent();
  }
  if (guard !== null && guard === file.currentVersionId) fail(409, 'upload_completed');
  return fail(404, 'not_found');
}

module.exports = {
  create, uploadState, presign, lease, parts, complete, abort,
  reserve, reservedView, repeated, remember, checkQuota, MULTIPART_THRESHOLD,
};
