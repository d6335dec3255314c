'use strict';
// The cloud API in memory, one row per route: method, path (":name" stands
// for an identifier), handler, and the body schema it takes. Every route but
// sign-in and "/health" needs "Authorization: Bearer <session token>" (401
// "unauthorized" without a valid one). A path that no row knows is not the
// API's: the other families answer it. Replies are JSON; errors are
// {"error": code}.
const account = require('../cloud/account');
const items = require('../cloud/items');
const trash = require('../cloud/trash');
const versions = require('../cloud/versions');
const uploads = require('../cloud/uploads');
const sharing = require('../cloud/sharing');
const security = require('../cloud/security');
const inbox = require('../cloud/inbox');
const { search } = require('../cloud/search');
const { Failure } = require('../cloud/state');
const { check, isId, schemas } = require('../cloud/schemas');

const open = { auth: false };

const ROUTES = [
  ['GET', '/health', account.health, open],
  ['POST', '/auth/start', account.start, { ...open, body: 'signInStart' }],
  ['POST', '/auth/verify', account.verify, { ...open, body: 'signInVerify' }],
  ['POST', '/auth/logout', account.logout],
  ['GET', '/me', account.me],
  ['POST', '/auth/mfa', security.mfa, { body: security.bodies.mfa, pending: true }],
  ['POST', '/auth/step-up/email', security.stepUpEmail, { body: 'empty' }],
  ['POST', '/auth/step-up', security.stepUp, { body: security.bodies.stepUp }],
  ['POST', '/auth/passkey/requests', security.passkeyRequest, { body: security.bodies.passkeyRequest }],
  ['GET', '/auth/passkey/requests/:id', security.passkeyStatus],
  ['POST', '/auth/passkey/requests/:id/complete', security.passkeyComplete, { body: security.bodies.passkeyComplete }],
  ['GET', '/account/security', security.security],
  ['POST', '/account/mfa/totp/setup', security.setupTotp, { body: 'empty' }],
  ['POST', '/account/mfa/totp/confirm', security.confirmTotp, { body: security.bodies.totpConfirm }],
  ['POST', '/account/mfa/backup-codes', security.regenerateBackupCodes, { body: 'empty' }],
  ['DELETE', '/account/mfa/totp', security.disableTotp],
  ['GET', '/account/sessions', security.listSessions],
  ['DELETE', '/account/sessions/:id', security.revokeSession, { param: security.isSessionId }],
  ['POST', '/account/sessions/revoke-others', security.revokeOthers, { body: 'empty' }],
  ['GET', '/account/inbox', inbox.get],
  ['POST', '/account/inbox', inbox.create, { body: 'empty' }],
  ['PATCH', '/account/inbox', inbox.update, { body: inbox.bodies.update }],
  ['POST', '/account/inbox/rotate', inbox.rotate, { body: 'empty' }],
  ['GET', '/account/ai-connections', inbox.listAiConnections],
  ['DELETE', '/account/ai-connections/:id', inbox.revokeAiConnection],
  ['GET', '/account/keys', account.keys],
  ['PUT', '/account/keys', account.putKeys, { body: 'accountKeys' }],

  ['GET', '/items', items.list],
  ['GET', '/search', search],
  ['POST', '/files/lookup-hashes', items.lookupHashes, { body: 'lookupHashes' }],
  ['POST', '/folders', items.createFolder, { body: 'createFolder' }],
  ['GET', '/folders/:id', items.folderState],
  ['PATCH', '/folders/:id', items.updateFolder, { body: 'updateFolder' }],
  ['DELETE', '/folders/:id', items.deleteFolder],
  ['GET', '/folders/:id/source-file-ids', items.sourceFileIds],
  ['GET', '/files/:id', items.fileState],
  ['PATCH', '/files/:id', items.updateFile, { body: 'updateFile' }],
  ['DELETE', '/files/:id', items.deleteFile],
  ['GET', '/files/:id/download', items.download],
  ['GET', '/trash', trash.list],
  ['POST', '/trash/empty', trash.empty, { body: 'emptyTrash' }],
  ['POST', '/trash/restore', trash.restore, { body: 'restoreTrash' }],
  ['GET', '/trash/versions', trash.versions],

  ['GET', '/files/:id/versions', versions.list],
  ['POST', '/files/:id/versions', versions.reserve, { body: 'reserveVersion', reserve: true }],
  ['GET', '/files/:id/versions/:versionId/download', versions.download],
  ['POST', '/files/:id/versions/:versionId/restore', versions.restore, { body: 'reserveRestore', reserve: true }],
  ['DELETE', '/files/:id/versions/:versionId', versions.remove],

  ['POST', '/uploads', uploads.create, { body: 'createUpload' }],
  ['GET', '/uploads/:id', uploads.uploadState],
  ['DELETE', '/uploads/:id', uploads.abort],
  ['POST', '/uploads/:id/presign', uploads.presign, { body: 'empty' }],
  ['POST', '/uploads/:id/lease', uploads.lease],
  ['POST', '/uploads/:id/parts', uploads.parts, { body: 'uploadParts' }],
  ['POST', '/uploads/:id/complete', uploads.complete, { body: 'completeUpload' }],

  ['POST', '/shares', sharing.createShare, { body: 'createShare' }],
  ['GET', '/shares', sharing.listShares],
  ['DELETE', '/shares/:id', sharing.revokeShare],
  ['POST', '/upload-requests', sharing.createUploadRequest, { body: 'createUploadRequest' }],
  ['GET', '/upload-requests', sharing.listUploadRequests],
  ['DELETE', '/upload-requests/:id', sharing.revokeUploadRequest],
  ['GET', '/upload-requests/:id/files', sharing.listReceived],
  ['POST', '/upload-requests/:id/files', sharing.receive, { body: 'receiveFile' }],
].map(([method, pattern, handler, options = {}]) => ({
  method, segments: pattern.split('/').slice(1), handler, auth: options.auth ?? true, ...options,
}));

// The route's parameters when the path fits its pattern, else null.
function fit(route, pathname) {
  const parts = pathname.split('/').slice(1);
  if (parts.length !== route.segments.length) return null;
  const params = {};
  for (let i = 0; i < parts.length; i++) {
    const want = route.segments[i];
    if (want.startsWith(':')) params[want.slice(1)] = parts[i];
    else if (want !== parts[i]) return null;
  }
  return params;
}

const failure = (status, code) => ({ status, body: { error: code } });

function bearer(headers) {
  const match = /^Bearer (.+)$/.exec(headers.authorization || '');
  return match ? match[1] : null;
}

function parseBody(route, raw) {
  let body;
  try {
    body = JSON.parse(raw.toString('utf8'));
  } catch {
    return { error: 'invalid_request' };
  }
  return check(typeof route.body === 'string' ? schemas[route.body] : route.body, body);
}

// The API's answer {status, body?} to a request, or null when the path is
// not one of its routes.
async function handle({ state, storage }, { method, pathname, query, headers, body: raw, origin }) {
  const found = ROUTES.map((route) => ({ route, params: fit(route, pathname) })).filter((m) => m.params);
  if (found.length === 0) return null;
  const match = found.find((m) => m.route.method === method);
  if (!match) return failure(405, 'method_not_allowed');
  const { route, params } = match;
  if (Object.values(params).some((id) => !(route.param ?? isId)(id))) return failure(404, 'not_found');
  if (route.reserve && query.get('reserve') !== '1') return failure(404, 'not_found');
  state.sweep();
  const ctx = { state, storage, params, query, headers, origin };
  if (route.auth) {
    ctx.session = state.session(bearer(headers));
    if (!ctx.session) return failure(401, 'unauthorized');
    ctx.account = state.accounts.get(ctx.session.accountId);
    // A sign-in that still owes its second factor may only complete it or log out.
    if (ctx.session.pendingMfa && !route.pending && pathname !== '/auth/logout') return failure(401, 'unauthorized');
  }
  if (route.body) {
    const parsed = parseBody(route, raw);
    if (parsed.error) return failure(400, parsed.error);
    ctx.body = parsed.value;
  }
  try {
    return await route.handler(ctx);
  } catch (err) {
    if (err instanceof Failure) return failure(err.status, err.code);
    throw err;
  }
}

module.exports = { handle, ROUTES };
