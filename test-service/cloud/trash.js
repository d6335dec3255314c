'use strict';
// The trash: what was deleted directly and still sits under live folders is
// listed; emptying it purges those items with everything below them, and
// only when the user confirmed what is there now; restoring brings items
// back one by one, each refused on its own ("name_conflict", "not_found").
const { Failure, fail, noContent, ok } = require('./state');
const { fileView, folderView, versionView } = require('./views');
const { page } = require('./versions');

// The stored files of a folder and of every folder below it.
function filesUnder(state, folderId) {
  const direct = [...state.files.values()].filter((f) => f.folderId === folderId && f.currentVersionId !== null);
  const below = [...state.folders.values()].filter((f) => f.parentId === folderId);
  return [...direct, ...below.flatMap((f) => filesUnder(state, f.id))];
}

// Bytes that purging a file frees: every stored version.
const fileBytes = (state, file) => state.versionsOf(file.id).filter((v) => v.status === 'ready')
  .reduce((sum, v) => sum + v.size, 0);

const parentLive = (state, folderId) => folderId === null || !state.folderDeleted(state.folders.get(folderId));

function listedFolder(state, ownerId, folder) {
  return folder && folder.ownerId === ownerId && folder.deletedAt !== null && parentLive(state, folder.parentId);
}

function listedFile(state, ownerId, file) {
  return file && file.ownerId === ownerId && file.currentVersionId !== null && file.deletedAt !== null
    && parentLive(state, file.folderId);
}

function contents(state, ownerId) {
  const folders = [...state.folders.values()].filter((f) => listedFolder(state, ownerId, f));
  const files = [...state.files.values()].filter((f) => listedFile(state, ownerId, f));
  const all = [...files, ...folders.flatMap((f) => filesUnder(state, f.id))];
  const summary = {
    items: folders.length + files.length,
    files: all.length,
    bytes: all.reduce((sum, f) => sum + fileBytes(state, f), 0),
  };
  return { folders, files, summary };
}

function list({ state, account }) {
  const { folders, files, summary } = contents(state, account.id);
  const times = (item) => ({ deletedAt: item.deletedAt, purgeAt: item.purgeAt });
  return ok({
    summary,
    folders: folders.map((f) => {
      const inside = filesUnder(state, f.id);
      return {
        ...folderView(state, f),
        ...times(f),
        fileCount: inside.length,
        size: inside.reduce((sum, file) => sum + fileBytes(state, file), 0),
      };
    }),
    files: files.map((f) => ({ ...fileView(state, f), ...times(f) })),
  });
}

function empty({ state, account, body }) {
  const { folders, files, summary } = contents(state, account.id);
  if (body.expectedItems !== summary.items || body.expectedBytes !== summary.bytes) fail(409, 'trash_changed');
  for (const folder of folders) state.purgeFolder(folder);
  for (const file of files) state.purgeFile(file);
  return ok(summary);
}

function restoreOne(state, ownerId, kind, id) {
  const item = kind === 'file' ? state.files.get(id) : state.folders.get(id);
  const listed = kind === 'file' ? listedFile(state, ownerId, item) : listedFolder(state, ownerId, item);
  if (!listed) return { id, kind, restored: false, error: 'not_found' };
  try {
    const parentId = kind === 'file' ? item.folderId : item.parentId;
    state.checkName(ownerId, parentId, item.name, kind === 'file' ? { fileId: id } : { folderId: id });
  } catch (err) {
    if (!(err instanceof Failure)) throw err;
    return { id, kind, restored: false, error: err.code };
  }
  Object.assign(item, { deletedAt: null, purgeAt: null });
  return { id, kind, restored: true };
}

// Folders first, so that a file listed again once its folder is back can be
// restored in the same request. The results come when the page asks for
// them, or when an item stayed in the trash; else 204.
function restore({ state, account, body, headers }) {
  const results = [
    ...(body.folderIds || []).map((id) => restoreOne(state, account.id, 'folder', id)),
    ...(body.fileIds || []).map((id) => restoreOne(state, account.id, 'file', id)),
  ];
  if (headers['x-velun-restore-results'] !== '1' && results.every((r) => r.restored)) return noContent();
  return ok({ results });
}

// Versions deleted one by one, newest deletion first.
function versions({ state, account, query }) {
  const deleted = [...state.versions.values()]
    .filter((v) => v.deletedAt !== null && state.files.get(v.fileId).ownerId === account.id)
    .sort((a, b) => b.deletedAt - a.deletedAt || b.number - a.number);
  const cursor = query.get('cursor');
  const at = cursor ? deleted.findIndex((v) => v.id === cursor) : -1;
  if (cursor && at < 0) fail(400, 'invalid_request');
  const { items, nextCursor } = page(deleted, at + 1, state.settings.versionPageSize);
  return ok({
    versions: items.map((v) => {
      const file = state.files.get(v.fileId);
      return { ...versionView(state, v), fileName: file.name, folderId: file.folderId };
    }),
    nextCursor,
  });
}

module.exports = { list, empty, restore, versions };
