'use strict';
// A file's versions: listing page by page, downloading one, reserving a new
// one (or learning that the content is unchanged), restoring an old one
// (copied on the service when nothing is encrypted, else uploaded again) and
// deleting one.
const { contentKey, fail, ok, stricter } = require('./state');
const { downloadTarget, fileView, versionView } = require('./views');
const { isId } = require('./schemas');
const uploads = require('./uploads');

// One page of a list from index start on; the cursor is the id of the last
// item given.
function page(list, start, size) {
  const items = list.slice(start, start + size);
  return { items, nextCursor: start + size < list.length ? items[items.length - 1].id : null };
}

// Newest first; a cursor is any version of the file, also one that is not
// listed (the next page starts below its number).
function list({ state, account, params, query }) {
  const file = state.storedFile(account.id, params.id);
  const includeDeleted = query.get('includeDeleted') === '1';
  const all = state.versionsOf(file.id).filter((v) => includeDeleted || v.deletedAt === null);
  const cursor = query.get('cursor');
  let start = 0;
  if (cursor) {
    const after = isId(cursor) && state.versions.get(cursor);
    if (!after || after.fileId !== file.id) fail(400, 'invalid_request');
    start = all.findIndex((v) => v.number < after.number);
    if (start < 0) start = all.length;
  }
  const { items, nextCursor } = page(all, start, state.settings.versionPageSize);
  return ok({ versions: items.map((v) => versionView(state, v)), currentVersionId: file.currentVersionId, nextCursor });
}

function versionOf(state, file, versionId) {
  const version = state.versions.get(versionId);
  if (!version || version.fileId !== file.id) fail(404, 'not_found');
  return version;
}

function versionDownload(ctx, file, version) {
  if (version.status !== 'ready') fail(409, 'version_pending');
  return { ...downloadTarget(ctx, version), fileName: file.name, size: version.size, number: version.number };
}

function download(ctx) {
  const file = ctx.state.storedFile(ctx.account.id, ctx.params.id);
  return ok(versionDownload(ctx, file, versionOf(ctx.state, file, ctx.params.versionId)));
}

// The level of a new version: plain content only where the file and its
// folder are "standard"; encrypted content at least "private".
function newLevel(state, file, encrypted) {
  const floor = state.fileLevel(file);
  if (!encrypted && floor !== 'standard') fail(409, 'folder_encryption_changed');
  return encrypted ? stricter('private', floor) : 'standard';
}

// The file must still be live and its current version the one the caller saw.
function checkCurrent(state, file, expected) {
  if (state.fileDeleted(file) || expected !== file.currentVersionId) fail(409, 'version_conflict');
}

function reservationReply(ctx, entry) {
  const { state } = ctx;
  const file = state.files.get(entry.fileId);
  if (entry.status === 'unchanged') return ok({ status: 'unchanged', file: fileView(state, file) });
  const version = versionView(state, state.versions.get(entry.contentId));
  if (entry.status === 'ready') return ok({ status: 'ready', file: fileView(state, file), version });
  const reply = { status: 'pending', upload: entry.upload, version };
  if (entry.sourceId) reply.source = versionDownload(ctx, file, state.versions.get(entry.sourceId));
  return ok(reply);
}

function pending(ctx, file, route, fields) {
  const { state, account, body, session } = ctx;
  uploads.checkQuota(state, account, body.size);
  const reservation = uploads.reserve(state, file, {
    kind: 'version', size: body.size, encrypted: body.encrypted, note: body.note ?? null, deviceName: session.deviceName, ...fields,
  });
  const entry = {
    status: 'pending', fileId: file.id, contentId: reservation.contentId, upload: uploads.reservedView(reservation),
    sourceId: fields.sourceId,
  };
  return reservationReply(ctx, uploads.remember(state, account.id, route, body, entry));
}

function reserve(ctx) {
  const { state, account, params, body } = ctx;
  const file = state.storedFile(account.id, params.id);
  const route = `version ${file.id}`;
  const repeat = uploads.repeated(state, account.id, route, body);
  if (repeat) return reservationReply(ctx, repeat);
  checkCurrent(state, file, body.expectedCurrentVersionId);
  const level = newLevel(state, file, body.encrypted);
  const current = state.currentVersion(file);
  if (!body.encrypted && body.sha256 && current.privacyLevel === 'standard' && current.sha256 === body.sha256
      && current.size === body.size) {
    return reservationReply(ctx, uploads.remember(state, account.id, route, body, { status: 'unchanged', fileId: file.id }));
  }
  return pending(ctx, file, route, { level, sha256: body.sha256, mime: body.mime ?? null });
}

// Plain content restored into a plain file is copied on the service and is
// ready at once; anything encrypted has to be uploaded again.
function restore(ctx) {
  const { state, storage, account, params, body, session } = ctx;
  const file = state.storedFile(account.id, params.id);
  const route = `restore ${file.id} ${params.versionId}`;
  const repeat = uploads.repeated(state, account.id, route, body);
  if (repeat) return reservationReply(ctx, repeat);
  const source = versionOf(state, file, params.versionId);
  checkCurrent(state, file, body.expectedCurrentVersionId);
  if (source.status !== 'ready') fail(409, 'version_pending');
  if (source.privacyLevel !== 'standard' && !body.encrypted) fail(409, 'privacy_level_downgrade');
  const level = newLevel(state, file, body.encrypted);
  if (source.privacyLevel !== 'standard' || level !== 'standard') {
    return pending(ctx, file, route, { level, sourceId: source.id });
  }
  uploads.checkQuota(state, account, source.size);
  const copy = state.addVersion(file, {
    status: 'ready', size: source.size, sha256: source.sha256, note: body.note ?? null, deviceName: session.deviceName,
  });
  storage.setObject(contentKey(copy.id), storage.object(contentKey(source.id)));
  makeCurrent(state, file, copy.id);
  return reservationReply(ctx, uploads.remember(state, account.id, route, body, {
    status: 'ready', fileId: file.id, contentId: copy.id,
  }));
}

// What was pending for the file was reserved against the old current
// version and is superseded.
function makeCurrent(state, file, versionId) {
  Object.assign(file, { currentVersionId: versionId, updatedAt: state.now() });
  for (const r of state.pendingOf(file.id)) state.dropReservation(r);
}

// Deleting the current version makes the newest other one current; the last
// one takes the whole file to the trash.
function remove({ state, account, params }) {
  const file = state.liveFile(account.id, params.id);
  const version = versionOf(state, file, params.versionId);
  if (version.status !== 'ready') fail(409, 'version_pending');
  if (version.deletedAt === null && version.id === file.currentVersionId) {
    const next = state.liveVersionsOf(file.id).find((v) => v.id !== version.id);
    if (!next) {
      Object.assign(file, state.trashTimes());
      for (const r of state.pendingOf(file.id)) state.dropReservation(r);
      return ok({ file: null, trashedFile: true });
    }
    makeCurrent(state, file, next.id);
  }
  if (version.deletedAt === null) Object.assign(version, state.trashTimes());
  return ok({ file: fileView(state, file), trashedFile: false });
}

module.exports = { list, download, reserve, restore, remove, page };
