'use strict';
// Folders and files: listing, creating, renaming and moving, privacy levels,
// deleting into the trash, downloads and the hash lookup.
const { fail, looser, newId, noContent, ok, stricter } = require('./state');
const { downloadTarget, fileView, folderView } = require('./views');
const { isId } = require('./schemas');

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// The folder id of a query or body: null for the top level; a malformed one
// is refused.
function folderParam(value) {
  if (value === null || value === undefined || value === '') return null;
  if (!isId(value)) fail(400, 'invalid_request');
  return value;
}

function liveChildren(state, ownerId, folderId) {
  const folders = [...state.folders.values()]
    .filter((f) => f.ownerId === ownerId && f.parentId === folderId && f.deletedAt === null);
  const files = [...state.files.values()]
    .filter((f) => f.ownerId === ownerId && f.folderId === folderId && f.currentVersionId !== null && f.deletedAt === null);
  return { folders, files };
}

// Every live file under a folder, depth first.
function filesBelow(state, ownerId, folderId) {
  const { folders, files } = liveChildren(state, ownerId, folderId);
  return [...files, ...folders.flatMap((f) => filesBelow(state, ownerId, f.id))];
}

// "Folder/Sub/name" of a file.
function pathOf(state, file) {
  if (file.folderId === null) return file.name;
  const folders = [state.folders.get(file.folderId), ...state.ancestors(file.folderId)].reverse();
  return [...folders.map((f) => f.name), file.name].join('/');
}

function list({ state, account, query }) {
  const folderId = folderParam(query.get('folderId'));
  const folder = folderId === null ? null : state.liveFolder(account.id, folderId);
  const { folders, files } = liveChildren(state, account.id, folderId);
  const trail = folder ? [...state.ancestors(folder.id).reverse(), folder] : [];
  return ok({
    folder: folder && folderView(state, folder),
    breadcrumbs: trail.map((f) => ({ id: f.id, name: f.name })),
    folders: folders.sort(byName).map((f) => folderView(state, f)),
    files: files.sort(byName).map((f) => fileView(state, f)),
  });
}

// The own level a create or update asks for: "privacyLevel", else "vault"
// for "encrypted": true and "standard" for "encrypted": false.
function askedLevel(body) {
  if (body.privacyLevel !== undefined) {
    if (body.encrypted === true && body.privacyLevel === 'standard') fail(400, 'invalid_request');
    if (body.encrypted === false && body.privacyLevel !== 'standard') fail(400, 'invalid_request');
    return body.privacyLevel;
  }
  if (body.encrypted === undefined) return undefined;
  return body.encrypted ? 'vault' : 'standard';
}

function createFolder({ state, account, body }) {
  const parentId = body.parentId ?? null;
  if (parentId !== null) state.liveFolder(account.id, parentId);
  const level = askedLevel(body) ?? 'standard';
  state.checkName(account.id, parentId, body.name);
  const folder = {
    id: newId(),
    ownerId: account.id,
    name: body.name,
    parentId,
    privacyLevel: level,
    protected: false,
    createdAt: state.now(),
    deletedAt: null,
    purgeAt: null,
  };
  state.folders.set(folder.id, folder);
  return ok(folderView(state, folder));
}

function folderState({ state, account, params }) {
  const folder = state.ownFolder(account.id, params.id);
  if (!folder) fail(404, 'not_found');
  return ok({ folder: folderView(state, folder), parentId: folder.parentId, deleted: state.folderDeleted(folder) });
}

// Privacy only tightens: a weaker own level is refused ("tightenOnly" keeps
// the current one instead), and so is a move that would weaken the level in
// force inside the folder.
function updateFolder({ state, account, params, body }) {
  const folder = state.liveFolder(account.id, params.id);
  let level = folder.privacyLevel;
  const asked = askedLevel(body);
  if (asked !== undefined && looser(asked, level)) {
    if (!body.tightenOnly) fail(409, 'privacy_level_downgrade');
  } else if (asked !== undefined) level = asked;
  const parentId = body.parentId === undefined ? folder.parentId : body.parentId;
  if (parentId !== folder.parentId && parentId !== null) {
    state.liveFolder(account.id, parentId);
    if (state.isBelow(parentId, folder.id)) fail(409, 'invalid_move');
  }
  if (looser(stricter(level, state.effectiveLevel(parentId)), state.effectiveLevel(folder.id))) {
    fail(409, 'privacy_level_downgrade');
  }
  const name = body.name ?? folder.name;
  if (name !== folder.name || parentId !== folder.parentId) state.checkName(account.id, parentId, name, { folderId: folder.id });
  Object.assign(folder, { name, parentId, privacyLevel: level });
  if (body.protected !== undefined) folder.protected = body.protected;
  return ok(folderView(state, folder));
}

function deleteFolder({ state, account, params }) {
  const folder = state.ownFolder(account.id, params.id);
  if (!folder) fail(404, 'not_found');
  if (!state.folderDeleted(folder)) Object.assign(folder, state.trashTimes());
  return noContent();
}

function sourceFileIds({ state, account, params }) {
  const folder = state.liveFolder(account.id, params.id);
  return ok({ userId: account.id, fileIds: filesBelow(state, account.id, folder.id).map((f) => f.id) });
}

function fileState({ state, account, params }) {
  const file = state.storedFile(account.id, params.id);
  return ok({ file: fileView(state, file), folderId: file.folderId, deleted: state.fileDeleted(file) });
}

function updateFile({ state, account, params, body }) {
  const file = state.liveFile(account.id, params.id);
  const folderId = body.folderId === undefined ? file.folderId : body.folderId;
  if (folderId !== file.folderId) {
    if (folderId !== null) state.liveFolder(account.id, folderId);
    const level = stricter(state.currentVersion(file).privacyLevel, state.effectiveLevel(folderId));
    if (looser(level, state.fileLevel(file))) fail(409, 'privacy_level_downgrade');
  }
  const name = body.name ?? file.name;
  if (name !== file.name || folderId !== file.folderId) state.checkName(account.id, folderId, name, { fileId: file.id });
  Object.assign(file, { name, folderId, updatedAt: state.now() });
  if (body.description !== undefined) file.description = body.description;
  if (body.protected !== undefined) file.protected = body.protected;
  return ok(fileView(state, file));
}

// A file in the trash takes no new versions: its pending ones are dropped.
function deleteFile({ state, account, params }) {
  const file = state.storedFile(account.id, params.id);
  if (!state.fileDeleted(file)) {
    Object.assign(file, state.trashTimes());
    for (const r of state.pendingOf(file.id)) state.dropReservation(r);
  }
  return noContent();
}

function download(ctx) {
  const file = ctx.state.liveFile(ctx.account.id, ctx.params.id);
  return ok(downloadTarget(ctx, ctx.state.currentVersion(file)));
}

// Live files whose current content has one of the hashes (only standard
// content has a hash the service knows).
function lookupHashes({ state, account, body }) {
  const matches = [];
  for (const sha256 of new Set(body.hashes)) {
    const files = [...state.files.values()].filter((f) => f.ownerId === account.id && f.currentVersionId !== null
      && !state.fileDeleted(f) && state.currentVersion(f).sha256 === sha256);
    if (files.length === 0) continue;
    matches.push({
      sha256,
      files: files.map((f) => ({ id: f.id, name: f.name, folderId: f.folderId, path: pathOf(state, f) })),
    });
  }
  return ok({ matches });
}

module.exports = {
  list, createFolder, folderState, updateFolder, deleteFolder, sourceFileIds, fileState, updateFile, deleteFile,
  download, lookupHashes, folderParam, liveChildren,
};
