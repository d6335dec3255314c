'use strict';
// Search over the account's live items: names, paths and descriptions, and
// the text of plain-text files whose content is standard (not private or
// vault). Private and vault items are found by their name only. folderId
// limits the search to that folder and what it holds; limit caps the
// results (50 by default, at most 200). A hit's path is the folder that
// holds it ("/" at the top); a file's snippet is the matched text around the
// first match, with [start, end) offsets of each match within it.
const { fail, ok } = require('./state');
const { fileView, folderView } = require('./views');
const { isId } = require('./schemas');

const TEXT_BYTES = 64 * 1024;
const SNIPPET_AROUND = 40;
const TEXT_TYPES = /^(text\/|application\/(json|xml|csv))/;
const TEXT_NAMES = /\.(txt|md|markdown|csv|tsv|json|xml|html?|log|ini|ya?ml)$/i;

const fold = (text) => text.normalize('NFC').toLowerCase();

function limitParam(value) {
  if (value === null || value === '') return 50;
  const n = Number(value);
  if (!Number.isInteger(n) || n < 1) fail(400, 'invalid_request');
  return Math.min(n, 200);
}

function folderPath(state, folderId) {
  if (folderId === null) return '/';
  const folders = [state.folders.get(folderId), ...state.ancestors(folderId)].reverse();
  return `/${folders.map((f) => f.name).join('/')}`;
}

function within(state, folderId, scopeId) {
  return scopeId === null || (folderId !== null && state.isBelow(folderId, scopeId));
}

// The first TEXT_BYTES of a stored content, as text.
async function textOf(storage, key) {
  const blob = storage.object(key);
  if (!blob || blob.size === 0) return '';
  const chunks = [];
  for await (const chunk of storage.read(blob, 0, Math.min(blob.size, TEXT_BYTES) - 1)) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

function snippetOf(text, needle) {
  const at = fold(text).indexOf(needle);
  if (at < 0) return null;
  const start = Math.max(0, at - SNIPPET_AROUND);
  const piece = text.slice(start, at + needle.length + SNIPPET_AROUND);
  const highlights = [];
  const folded = fold(piece);
  for (let from = folded.indexOf(needle); from >= 0; from = folded.indexOf(needle, from + needle.length)) {
    highlights.push([from, from + needle.length]);
  }
  return { text: piece, highlights };
}

async function search({ state, storage, account, query }) {
  const needle = fold((query.get('q') || '').trim());
  const limit = limitParam(query.get('limit'));
  const scope = query.get('folderId') || null;
  if (scope !== null) {
    if (!isId(scope)) fail(400, 'invalid_request');
    state.liveFolder(account.id, scope);
  }
  if (needle === '') return ok({ results: [] });
  const results = [];
  for (const folder of state.folders.values()) {
    if (folder.ownerId !== account.id || state.folderDeleted(folder)) continue;
    if (folder.id === scope || !within(state, folder.parentId, scope)) continue;
    const path = folderPath(state, folder.parentId);
    const standard = state.effectiveLevel(folder.id) === 'standard';
    const haystack = standard ? `${folder.name}\n${path}` : folder.name;
    if (fold(haystack).includes(needle)) results.push({ type: 'folder', folder: folderView(state, folder), path });
  }
  for (const file of state.files.values()) {
    if (file.ownerId !== account.id || file.currentVersionId === null || state.fileDeleted(file)) continue;
    if (!within(state, file.folderId, scope)) continue;
    const path = folderPath(state, file.folderId);
    const standard = state.fileLevel(file) === 'standard';
    const described = standard ? `${file.name}\n${path}\n${file.description || ''}` : file.name;
    let snippet = fold(described).includes(needle) ? { text: '', highlights: [] } : null;
    if (standard && (TEXT_TYPES.test(file.mime || '') || TEXT_NAMES.test(file.name))) {
      const found = snippetOf(await textOf(storage, `c/${file.currentVersionId}`), needle);
      if (found) snippet = found;
    }
    if (snippet) results.push({ type: 'file', file: fileView(state, file), path, snippet });
  }
  const name = (hit) => (hit.folder || hit.file).name;
  results.sort((a, b) => (name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : 0));
  return ok({ results: results.slice(0, limit) });
}

module.exports = { search };
