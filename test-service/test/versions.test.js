'use strict';
// Versions: paging, reserving a new one (or learning it is unchanged),
// restoring an old one, deleting.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { control, expectAnswer, put, request, serviceFixture } = require('./support');

const TOKEN = 'versions-token';
const WRAPPED_KEY = `v1.${'B'.repeat(96)}`;

const fixture = serviceFixture({
  accounts: [{
    email: 'ada@example.com',
    token: TOKEN,
    tree: [
      { file: 'notes.txt', versions: [{ content: 'one' }, { content: 'two' }, { content: 'gone', deleted: true },
        { content: 'three' }, { content: 'four' }] },
      { file: 'mixed.txt', versions: [{ content: 'sealed', privacyLevel: 'private', wrappedKey: WRAPPED_KEY },
        { content: 'plain' }] },
      { file: 'single.txt', content: 'only' },
      { folder: 'Private', privacyLevel: 'private', children: [
        { file: 'secret.txt', versions: [{ content: 'a', wrappedKey: WRAPPED_KEY }, { content: 'b', wrappedKey: WRAPPED_KEY }] },
        // Plain content from before the folder became private.
        { file: 'older.txt', privacyLevel: 'standard', content: 'plain' },
      ] },
    ],
  }],
});
const api = (...args) => fixture.api(...args);

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
const fileOf = async (path) => expectAnswer(await api('GET', `/files/${fixture.seeded.ids[path]}`), 200).file;
const reserveVersion = async (path, fields) => {
  const file = await fileOf(path);
  return api('POST', `/files/${file.id}/versions?reserve=1`, {
    requestId: crypto.randomUUID(), expectedCurrentVersionId: file.currentVersionId, size: 3, encrypted: false, ...fields,
  });
};
const restore = async (path, versionIndex, fields = {}) => {
  const file = await fileOf(path);
  return api('POST', `/files/${file.id}/versions/${fixture.seeded.versions[path][versionIndex]}/restore?reserve=1`, {
    requestId: crypto.randomUUID(), expectedCurrentVersionId: file.currentVersionId, size: 5, encrypted: false, ...fields,
  });
};

// Every page of a listing, following nextCursor.
async function allPages(fileId, includeDeleted) {
  const seen = [];
  let cursor = null;
  do {
    const query = [cursor && `cursor=${cursor}`, includeDeleted && 'includeDeleted=1'].filter(Boolean).join('&');
    const page = expectAnswer(await api('GET', `/files/${fileId}/versions${query ? `?${query}` : ''}`), 200);
    assert.ok(page.versions.length <= 2);
    seen.push(...page.versions);
    cursor = page.nextCursor;
  } while (cursor);
  return seen;
}

test('listing versions page by page gives each version once, newest first', async () => {
  await control(fixture.service, 'POST', '/settings', { versionPageSize: 2 });
  const pending = expectAnswer(await reserveVersion('notes.txt', { size: 4 }), 200);
  const fileId = fixture.seeded.ids['notes.txt'];
  const listed = await allPages(fileId, false);
  const [v1, v2, gone, v3, v4] = fixture.seeded.versions['notes.txt'];
  assert.deepEqual(listed.map((v) => v.id), [pending.version.id, v4, v3, v2, v1]);
  assert.deepEqual(listed.map((v) => [v.status, v.current]),
    [['pending', false], ['ready', true], ['ready', false], ['ready', false], ['ready', false]]);
  const withDeleted = await allPages(fileId, true);
  assert.deepEqual(withDeleted.map((v) => v.id), [pending.version.id, v4, v3, gone, v2, v1]);
  assert.notEqual(withDeleted[3].deletedAt, null);
  expectAnswer(await api('GET', `/files/${fileId}/versions?cursor=${crypto.randomUUID()}`), 400, 'invalid_request');
});

test('a version reservation: conflict when the current moved, unchanged for the same content, else pending', async () => {
  const moved = await reserveVersion('notes.txt', { expectedCurrentVersionId: fixture.seeded.versions['notes.txt'][3] });
  expectAnswer(moved, 409, 'version_conflict');

  const same = expectAnswer(await reserveVersion('notes.txt', { size: 4, sha256: sha256('four') }), 200);
  assert.equal(same.status, 'unchanged');
  assert.equal(same.file.currentVersionId, fixture.seeded.versions['notes.txt'][4]);

  const pending = expectAnswer(await reserveVersion('notes.txt', { size: 4, sha256: sha256('five') }), 200);
  assert.equal(pending.status, 'pending');
  assert.equal(pending.upload.contentId, pending.version.id);
  assert.equal(pending.upload.fileId, fixture.seeded.ids['notes.txt']);
  assert.deepEqual([pending.version.number, pending.version.status, pending.version.current], [6, 'pending', false]);

  expectAnswer(await reserveVersion('Private/secret.txt', {}), 409, 'folder_encryption_changed');
  const sealed = expectAnswer(await reserveVersion('Private/secret.txt', { encrypted: true }), 200);
  assert.equal(sealed.version.privacyLevel, 'private');
});

test('the first of two pending versions to complete supersedes the other', async () => {
  const first = expectAnswer(await reserveVersion('single.txt', { size: 5 }), 200);
  const second = expectAnswer(await reserveVersion('single.txt', { size: 6 }), 200);
  // Both are sent; the second completes first.
  const send = async (reserved, text) => {
    const guard = `?expectedContentId=${reserved.upload.contentId}`;
    const target = expectAnswer(await api('POST', `/uploads/${reserved.upload.fileId}/presign${guard}`, {}), 200);
    await put(fixture.service, target.url, Buffer.from(text), target.headers);
    return () => api('POST', `/uploads/${reserved.upload.fileId}/complete${guard}`, {});
  };
  const completeFirst = await send(first, 'first');
  const completeSecond = await send(second, 'second');
  expectAnswer(await completeSecond(), 200);
  expectAnswer(await completeFirst(), 409, 'version_conflict');
  const file = await fileOf('single.txt');
  assert.equal(file.currentVersionId, second.version.id);
  assert.equal(file.versionCount, 2);
});

test('a restore is copied on the service when nothing is encrypted, else uploaded again', async () => {
  const cases = [
    { why: 'a standard version of a standard file', path: 'notes.txt', index: 0, status: 'ready' },
    { why: 'a private version', path: 'mixed.txt', index: 0, encrypted: true, status: 'pending' },
    { why: 'a file in a private folder', path: 'Private/secret.txt', index: 0, encrypted: true, status: 'pending' },
    { why: 'plain content into a private folder', path: 'Private/older.txt', index: 0, encrypted: true, status: 'pending' },
  ];
  for (const c of cases) {
    const reply = expectAnswer(await restore(c.path, c.index, { encrypted: Boolean(c.encrypted) }), 200);
    assert.equal(reply.status, c.status, c.why);
    if (c.status === 'pending') {
      assert.equal(reply.upload.contentId, reply.version.id, c.why);
      assert.equal(reply.source.contentId, fixture.seeded.versions[c.path][c.index], c.why);
      continue;
    }
    assert.equal(reply.file.currentVersionId, reply.version.id, c.why);
    const target = expectAnswer(await api('GET', `/files/${reply.file.id}/download`), 200);
    assert.equal((await request(fixture.service, 'GET', target.url)).body.toString(), 'one', c.why);
  }
  // Encrypted content is not restored as plain content, nor plain content into an encrypted file.
  expectAnswer(await restore('mixed.txt', 0), 409, 'privacy_level_downgrade');
  expectAnswer(await restore('Private/older.txt', 0), 409, 'folder_encryption_changed');
});

test('deleting versions: an old one goes, the current hands over, the last takes the file to the trash', async () => {
  const [v1, , , v3, v4] = fixture.seeded.versions['notes.txt'];
  const fileId = fixture.seeded.ids['notes.txt'];
  const old = expectAnswer(await api('DELETE', `/files/${fileId}/versions/${v1}`), 200);
  assert.deepEqual([old.trashedFile, old.file.currentVersionId], [false, v4]);
  const current = expectAnswer(await api('DELETE', `/files/${fileId}/versions/${v4}`), 200);
  assert.deepEqual([current.trashedFile, current.file.currentVersionId], [false, v3]);
  const trashed = expectAnswer(await api('GET', '/trash/versions'), 200);
  assert.deepEqual(trashed.versions.map((v) => v.id).sort(), [v1, v4, fixture.seeded.versions['notes.txt'][2]].sort());
  const last = expectAnswer(await api('DELETE', `/files/${fixture.seeded.ids['single.txt']}/versions/${fixture.seeded.versions['single.txt'][0]}`), 200);
  assert.deepEqual(last, { file: null, trashedFile: true });
  assert.equal(expectAnswer(await api('GET', `/files/${fixture.seeded.ids['single.txt']}`), 200).deleted, true);
});
