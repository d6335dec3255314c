'use strict';
// Share links of files and upload requests ("buckets") into folders, kept
// per service in memory beside the cloud's state. Links point at the public
// share-link host (setting "shareHost"); the setting "shareLinkFault" makes
// the links of new shares and requests wrong in one way, for the page's
// checks: "query", "host", "port", "userinfo" or "path".
const crypto = require('node:crypto');
const { fail, newId, noContent, ok } = require('./state');

const HOUR_MS = 60 * 60 * 1000;
const DAY_MS = 24 * HOUR_MS;
const PAGE = 100;

// The links and requests of each state, dropped with it.
const stores = new WeakMap();
function store(state) {
  let found = stores.get(state);
  if (!found) {
    found = { shares: [], requests: [], received: new Map() };
    stores.set(state, found);
  }
  return found;
}

// 22 characters of the URL-safe alphabet; a share's last character carries
// no bits beyond 128 (one of "A", "Q", "g", "w"), as a 16-byte value's does.
function linkId() {
  return crypto.randomBytes(16).toString('base64url');
}

function publicUrl(state, prefix, id) {
  const host = state.settings.shareHost;
  switch (state.settings.shareLinkFault) {
    case 'query': return `https://${host}${prefix}${id}?ref=mail`;
    case 'host': return `https://elsewhere.example${prefix}${id}`;
    case 'port': return `https://${host}:8443${prefix}${id}`;
    case 'userinfo': return `https://user:secret@${host}${prefix}${id}`;
    case 'path': return `https://${host}${prefix}${id}/extra`;
    default: return `https://${host}${prefix}${id}`;
  }
}

function shareState(state, share) {
  if (share.revokedAt !== null) return 'revoked';
  if (share.expiresAt <= state.now()) return 'expired';
  if (share.maxDownloads !== null && share.downloadCount >= share.maxDownloads) return 'exhausted';
  return 'active';
}

function shareView(state, share) {
  const file = state.files.get(share.fileId);
  return {
    publicRef: share.publicRef,
    fileId: share.fileId,
    fileName: file ? file.name : '',
    mode: share.mode,
    expiresAt: share.expiresAt,
    maxDownloads: share.maxDownloads,
    downloadCount: share.downloadCount,
    passwordProtected: share.passwordProtected,
    revokedAt: share.revokedAt,
    createdAt: share.createdAt,
    lastDownloadAt: null,
    lockedUntil: null,
    state: shareState(state, share),
  };
}

// Newest first; a cursor is the publicRef of the last entry of the page before.
function page(entries, cursor) {
  let start = 0;
  if (cursor) {
    start = entries.findIndex((entry) => entry.publicRef === cursor) + 1;
    if (start === 0) fail(400, 'invalid_cursor');
  }
  const items = entries.slice(start, start + PAGE);
  const nextCursor = start + PAGE < entries.length ? items[items.length - 1].publicRef : null;
  return { items, nextCursor };
}

function newestFirst(a, b) {
  return b.createdAt - a.createdAt || (a.publicRef < b.publicRef ? -1 : 1);
}

function createShare({ state, account, body }) {
  const file = state.liveFile(account.id, body.fileId);
  const current = state.currentVersion(file);
  if (body.expectedContentId !== undefined && body.expectedContentId !== current.id) fail(409, 'share_content_changed');
  const now = state.now();
  const id = linkId();
  const share = {
    id,
    publicRef: newId(),
    ownerId: account.id,
    fileId: file.id,
    mode: body.mode,
    expiresAt: now + body.expiresInHours * HOUR_MS,
    maxDownloads: body.mode === 'send' ? 1 : (body.maxDownloads ?? null),
    downloadCount: 0,
    passwordProtected: body.password !== undefined,
    revokedAt: null,
    createdAt: now,
  };
  store(state).shares.push(share);
  return ok({
    id,
    publicRef: share.publicRef,
    url: publicUrl(state, '/s/', id),
    mode: share.mode,
    expiresAt: share.expiresAt,
    maxDownloads: share.maxDownloads,
    passwordProtected: share.passwordProtected,
    encrypted: current.privacyLevel !== 'standard',
  });
}

function listShares({ state, account, query }) {
  const fileId = query.get('fileId');
  const mine = store(state).shares
    .filter((share) => share.ownerId === account.id && (!fileId || share.fileId === fileId))
    .sort(newestFirst);
  const { items, nextCursor } = page(mine, query.get('cursor'));
  return ok({ shares: items.map((share) => shareView(state, share)), nextCursor });
}

function revokeShare({ state, account, params }) {
  const share = store(state).shares.find((s) => s.publicRef === params.id && s.ownerId === account.id);
  if (!share) fail(404, 'not_found');
  if (share.revokedAt === null) share.revokedAt = state.now();
  return noContent();
}

function requestState(state, request) {
  if (request.revokedAt !== null) return 'revoked';
  if (request.expiresAt <= state.now()) return 'expired';
  if (request.maxFiles !== null && request.completedFiles >= request.maxFiles) return 'full';
  if (request.maxBytes !== null && request.completedBytes >= request.maxBytes) return 'full';
  return 'active';
}

function requestView(state, request) {
  return {
    publicRef: request.publicRef,
    folderId: request.folderId,
    title: request.title,
    maxFiles: request.maxFiles,
    maxBytes: request.maxBytes,
    reservedFiles: 0,
    reservedBytes: 0,
    completedFiles: request.completedFiles,
    completedBytes: request.completedBytes,
    expiresAt: request.expiresAt,
    revokedAt: request.revokedAt,
    createdAt: request.createdAt,
    lastUploadAt: request.lastUploadAt,
    state: requestState(state, request),
  };
}

// Only a plain folder whose own and effective levels are "standard" (or the
// top level) takes uploads from others.
function createUploadRequest({ state, account, body }) {
  if (body.folderId !== null) {
    const folder = state.liveFolder(account.id, body.folderId);
    if (folder.privacyLevel !== 'standard' || state.effectiveLevel(folder.id) !== 'standard') {
      fail(409, 'folder_not_standard');
    }
  }
  const now = state.now();
  const id = linkId();
  const request = {
    id,
    publicRef: newId(),
    ownerId: account.id,
    folderId: body.folderId,
    title: body.title,
    maxFiles: body.maxFiles ?? null,
    maxBytes: body.maxBytes ?? null,
    completedFiles: 0,
    completedBytes: 0,
    expiresAt: now + body.expiresInDays * DAY_MS,
    revokedAt: null,
    createdAt: now,
    lastUploadAt: null,
  };
  store(state).requests.push(request);
  return ok({ ...requestView(state, request), id, url: publicUrl(state, '/u/', id) });
}

function ownRequest(state, account, publicRef) {
  const request = store(state).requests.find((r) => r.publicRef === publicRef && r.ownerId === account.id);
  if (!request) fail(404, 'not_found');
  return request;
}

function listUploadRequests({ state, account }) {
  const mine = store(state).requests.filter((r) => r.ownerId === account.id).sort(newestFirst);
  return ok({ requests: mine.map((request) => requestView(state, request)) });
}

function revokeUploadRequest({ state, account, params }) {
  const request = ownRequest(state, account, params.id);
  if (request.revokedAt === null) request.revokedAt = state.now();
  return noContent();
}

function listReceived({ state, account, params, query }) {
  const request = ownRequest(state, account, params.id);
  const files = store(state).received.get(request.publicRef) || [];
  const entries = files.map((file) => ({ ...file, publicRef: file.id }));
  const { items, nextCursor } = page(entries, query.get('cursor'));
  return ok({ files: items.map(({ publicRef: _ref, ...file }) => file), nextCursor });
}

// The stand-in's own stand-in for a sender: records a file received through
// an active request, as the public upload page would.
function receive({ state, account, params, body }) {
  const request = ownRequest(state, account, params.id);
  if (requestState(state, request) !== 'active') fail(409, 'upload_request_closed');
  const now = state.now();
  const file = { id: newId(), name: body.name, size: body.size, uploaderName: body.uploaderName ?? null, createdAt: now };
  const list = store(state).received.get(request.publicRef) || [];
  list.unshift(file);
  store(state).received.set(request.publicRef, list);
  request.completedFiles += 1;
  request.completedBytes += body.size;
  request.lastUploadAt = now;
  return ok(file);
}

module.exports = {
  createShare, listShares, revokeShare, createUploadRequest, listUploadRequests, revokeUploadRequest, listReceived, receive,
};
