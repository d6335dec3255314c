'use strict';
// Sign-in, sessions, bodies, folders and files, privacy levels and the trash.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { apiClient, control, expectAnswer, serviceFixture } = require('./support');

const TOKEN = 'items-token';
const WRAPPED_KEY = `v1.${'C'.repeat(96)}`;

const fixture = serviceFixture({
  accounts: [{
    email: 'ada@example.com',
    token: TOKEN,
    code: '246810',
    tree: [
      { folder: 'Docs', children: [
        { file: 'report.txt', content: 'report' },
        { folder: 'Drafts', children: [{ file: 'draft.txt', content: 'draft' }] },
      ] },
      { folder: 'Private', privacyLevel: 'private', children: [
        { folder: 'Inner' },
        { file: 'secret.txt', content: 'sealed', wrappedKey: WRAPPED_KEY },
        { file: 'older.txt', content: 'plain', privacyLevel: 'standard' },
      ] },
      { file: 'top.txt', content: 'top' },
    ],
  }],
});
const api = (...args) => fixture.api(...args);

const id = (path) => fixture.seeded.ids[path];

test('signing in with the development code opens a session; a logout closes it', async () => {
  const anonymous = apiClient(fixture.service);
  expectAnswer(await anonymous('POST', '/auth/start', { email: 'nobody@example.com' }), 404, 'account_not_found');
  const challenge = expectAnswer(await anonymous('POST', '/auth/start', { email: ' ADA@example.com ' }), 200);
  const verify = (code) => anonymous('POST', '/auth/verify', { challengeId: challenge.challengeId, code, deviceName: 'Laptop' });
  expectAnswer(await verify('000000'), 400, 'invalid_code');
  const signedIn = expectAnswer(await verify('246810'), 200);
  assert.deepEqual(signedIn.user, { id: fixture.seeded.id, email: 'ada@example.com' });
  assert.equal(signedIn.mfaRequired, false);
  expectAnswer(await verify('246810'), 400, 'code_expired');
  const session = apiClient(fixture.service, signedIn.token);
  assert.equal(expectAnswer(await session('GET', '/me'), 200).email, 'ada@example.com');
  expectAnswer(await session('POST', '/auth/logout'), 204);
  expectAnswer(await session('GET', '/me'), 401, 'unauthorized');

  const guessed = expectAnswer(await anonymous('POST', '/auth/start', { email: 'ada@example.com' }), 200);
  for (let i = 0; i < 4; i++) {
    const wrong = await anonymous('POST', '/auth/verify', { challengeId: guessed.challengeId, code: '111111', deviceName: 'x' });
    expectAnswer(wrong, 400, 'invalid_code');
  }
  const last = await anonymous('POST', '/auth/verify', { challengeId: guessed.challengeId, code: '111111', deviceName: 'x' });
  expectAnswer(last, 429, 'too_many_attempts');
});

test('without a valid session every route but sign-in and health answers 401; unknown paths stay 404', async () => {
  const cases = [
    { why: 'no token', call: apiClient(fixture.service) },
    { why: 'an unknown token', call: apiClient(fixture.service, 'nope') },
  ];
  for (const c of cases) {
    for (const [method, route, body] of [['GET', '/me'], ['GET', '/items'], ['GET', '/account/keys'],
      ['POST', '/folders', { name: 'x' }], ['GET', `/uploads/${id('top.txt')}`], ['GET', '/trash']]) {
      expectAnswer(await c.call(method, route, body), 401, 'unauthorized');
    }
    expectAnswer(await c.call('GET', '/health'), 200);
    expectAnswer(await c.call('GET', '/no/such/route'), 404, 'not_found');
  }
});

test('bodies are as strict as the page builds them', async () => {
  const fileId = id('top.txt');
  const versionId = fixture.seeded.versions['top.txt'][0];
  const upload = { name: 'a.txt', encrypted: false, size: 1 };
  const cases = [
    ['POST', '/folders', { name: 'a', color: 'red' }, 'invalid_request'],
    ['PATCH', `/folders/${id('Docs')}`, { name: 'b', extra: 1 }, 'invalid_request'],
    ['PATCH', `/files/${fileId}`, { name: 'c', size: 1 }, 'invalid_request'],
    ['POST', '/uploads?reserve=1', { ...upload, path: '/tmp/a' }, 'invalid_request'],
    ['POST', `/uploads/${fileId}/presign`, { again: true }, 'invalid_request'],
    ['POST', `/uploads/${fileId}/parts`, { partNumbers: [1, 1] }, 'invalid_request'],
    ['POST', `/uploads/${fileId}/complete`, { wrappedKey: 'v1.short' }, 'invalid_request'],
    ['POST', `/files/${fileId}/versions/${versionId}/restore?reserve=1`,
      { requestId: crypto.randomUUID(), expectedCurrentVersionId: versionId, size: 1, encrypted: false, sha256: 'a'.repeat(64) }, 'invalid_request'],
    ['POST', '/trash/restore', { fileIds: [], folderIds: [] }, 'invalid_request'],
    ['PUT', '/account/keys', { wrappedMasterKey: WRAPPED_KEY, createdAt: 1 }, 'invalid_request'],
    ['POST', '/uploads?reserve=1', { ...upload, name: '..' }, 'invalid_name'],
    ['POST', '/uploads?reserve=1', { ...upload, name: '..', size: -1 }, 'invalid_request'],
    ['POST', '/folders', { name: 'a\u202Eb' }, 'invalid_name'],
    ['POST', '/folders', 'not an object', 'invalid_request'],
  ];
  for (const [method, route, body, code] of cases) {
    assert.deepEqual((await api(method, route, body)).body, { error: code }, `${method} ${route} ${JSON.stringify(body)}`);
  }
  // Not strict: what the user saw is read, other keys are dropped.
  expectAnswer(await api('POST', '/trash/empty', { expectedItems: 0, expectedBytes: 0, note: 'x' }), 200);
});

test('folders: listing with breadcrumbs, names compared after NFC, no move below itself', async () => {
  const listing = expectAnswer(await api('GET', `/items?folderId=${id('Docs/Drafts')}`), 200);
  assert.deepEqual(listing.breadcrumbs.map((b) => b.name), ['Docs', 'Drafts']);
  assert.deepEqual(listing.files.map((f) => f.name), ['draft.txt']);
  const top = expectAnswer(await api('GET', '/items'), 200);
  assert.deepEqual([top.folder, top.folders.map((f) => f.name), top.files.map((f) => f.name)],
    [null, ['Docs', 'Private'], ['top.txt']]);

  const made = expectAnswer(await api('POST', '/folders', { name: 'R\u00e9sum\u00e9s', parentId: id('Docs') }), 200);
  expectAnswer(await api('POST', '/folders', { name: 'Re\u0301sume\u0301s', parentId: id('Docs') }), 409, 'name_conflict');
  expectAnswer(await api('PATCH', `/files/${id('Docs/report.txt')}`, { name: 'R\u00e9sum\u00e9s' }), 409, 'name_conflict');
  expectAnswer(await api('PATCH', `/folders/${id('Docs')}`, { parentId: id('Docs/Drafts') }), 409, 'invalid_move');
  const moved = expectAnswer(await api('PATCH', `/files/${id('Docs/report.txt')}`, { folderId: made.id, description: 'Q1' }), 200);
  assert.equal(moved.description, 'Q1');
  assert.equal(expectAnswer(await api('GET', `/files/${moved.id}`), 200).folderId, made.id);
  const sources = expectAnswer(await api('GET', `/folders/${id('Docs')}/source-file-ids`), 200);
  assert.deepEqual(sources.fileIds.sort(), [id('Docs/Drafts/draft.txt'), moved.id].sort());
});

test('privacy levels only tighten', async () => {
  const cases = [
    { why: 'a stricter level', route: `/folders/${id('Docs')}`, body: { privacyLevel: 'vault' }, level: 'vault' },
    { why: 'encrypted means vault', route: `/folders/${id('Docs/Drafts')}`, body: { encrypted: true }, level: 'vault' },
    { why: 'a weaker level', route: `/folders/${id('Private')}`, body: { privacyLevel: 'standard' }, code: 'privacy_level_downgrade' },
    { why: 'encrypted false', route: `/folders/${id('Private')}`, body: { encrypted: false }, code: 'privacy_level_downgrade' },
    { why: 'a weaker level, tighten only', route: `/folders/${id('Private')}`, body: { privacyLevel: 'standard', tightenOnly: true }, level: 'private' },
    { why: 'a move out of a private parent', route: `/folders/${id('Private/Inner')}`, body: { parentId: null }, code: 'privacy_level_downgrade' },
    { why: 'plain content out of a private folder', route: `/files/${id('Private/older.txt')}`, body: { folderId: null }, code: 'privacy_level_downgrade' },
    { why: 'encrypted content keeps its level', route: `/files/${id('Private/secret.txt')}`, body: { folderId: null }, level: 'private' },
  ];
  for (const c of cases) {
    const answer = await api('PATCH', c.route, c.body);
    if (c.code) {
      assert.deepEqual([answer.status, answer.body], [409, { error: c.code }], c.why);
      continue;
    }
    assert.equal(answer.status, 200, c.why);
    assert.equal(answer.body.privacyLevel, c.level, c.why);
  }
  const inner = expectAnswer(await api('GET', `/folders/${id('Private/Inner')}`), 200).folder;
  assert.deepEqual([inner.privacyLevel, inner.effectivePrivacyLevel, inner.encrypted], ['standard', 'private', true]);
  // A plain file in a folder made stricter keeps plain content and takes the folder's level.
  const report = expectAnswer(await api('GET', `/files/${id('Docs/report.txt')}`), 200).file;
  assert.deepEqual([report.privacyLevel, report.encrypted], ['vault', false]);
});

test('the trash lists what was deleted, restores item by item and empties only what the user saw', async () => {
  expectAnswer(await api('DELETE', `/folders/${id('Docs')}`), 204);
  expectAnswer(await api('DELETE', `/files/${id('top.txt')}`), 204);
  const trash = expectAnswer(await api('GET', '/trash'), 200);
  assert.deepEqual(trash.summary, { items: 2, files: 3, bytes: 'report'.length + 'draft'.length + 'top'.length });
  assert.deepEqual(trash.folders.map((f) => [f.name, f.fileCount, f.size]), [['Docs', 2, 11]]);
  assert.deepEqual(trash.files.map((f) => f.name), ['top.txt']);
  assert.equal(expectAnswer(await api('GET', `/folders/${id('Docs/Drafts')}`), 200).deleted, true);

  // A new item took one of the names meanwhile.
  expectAnswer(await api('POST', '/folders', { name: 'Docs' }), 200);
  const restored = await api('POST', '/trash/restore', { folderIds: [id('Docs')], fileIds: [id('top.txt'), crypto.randomUUID()] },
    { 'X-Velun-Restore-Results': '1' });
  assert.deepEqual(expectAnswer(restored, 200).results.map((r) => [r.kind, r.restored, r.error]), [
    ['folder', false, 'name_conflict'], ['file', true, undefined], ['file', false, 'not_found'],
  ]);

  const stale = { expectedItems: 2, expectedBytes: trash.summary.bytes };
  expectAnswer(await api('POST', '/trash/empty', stale), 409, 'trash_changed');
  const used = expectAnswer(await api('GET', '/me'), 200).usedBytes;
  const emptied = expectAnswer(await api('POST', '/trash/empty', { expectedItems: 1, expectedBytes: 11 }), 200);
  assert.deepEqual(emptied, { items: 1, files: 2, bytes: 11 });
  assert.equal(expectAnswer(await api('GET', '/me'), 200).usedBytes, used - 11);
  expectAnswer(await api('GET', `/folders/${id('Docs')}`), 404, 'not_found');
  assert.deepEqual(expectAnswer(await api('GET', '/trash'), 200).summary, { items: 0, files: 0, bytes: 0 });
});

test('a file seeded in the trash with its one content is listed there, content and all', async () => {
  const [seeded] = (await control(fixture.service, 'POST', '/seed', {
    accounts: [{ email: 'bea@example.com', token: 'bea-token', tree: [{ file: 'gone.txt', content: 'gone', deleted: true }] }],
  })).accounts;
  const trash = expectAnswer(await apiClient(fixture.service, 'bea-token')('GET', '/trash'), 200);
  assert.deepEqual(trash.files.map((f) => [f.id, f.size]), [[seeded.ids['gone.txt'], 4]]);
  assert.deepEqual(trash.summary, { items: 1, files: 1, bytes: 4 });
});

test('a restore that brings everything back answers 204 unless results are asked for', async () => {
  expectAnswer(await api('DELETE', `/files/${id('top.txt')}`), 204);
  expectAnswer(await api('POST', '/trash/restore', { fileIds: [id('top.txt')] }), 204);
  assert.equal(expectAnswer(await api('GET', `/files/${id('top.txt')}`), 200).deleted, false);
});

test('the trash purges itself 30 days after a deletion', async () => {
  expectAnswer(await api('DELETE', `/folders/${id('Docs')}`), 204);
  expectAnswer(await api('DELETE', `/files/${id('Docs/report.txt')}`), 204);
  const used = expectAnswer(await api('GET', '/me'), 200).usedBytes;
  await control(fixture.service, 'POST', '/clock', { advanceMs: 30 * 24 * 3600 * 1000 + 1 });
  assert.deepEqual(expectAnswer(await api('GET', '/trash'), 200).summary, { items: 0, files: 0, bytes: 0 });
  assert.equal(expectAnswer(await api('GET', '/me'), 200).usedBytes, used - 'report'.length - 'draft'.length);
  const { files, objects } = await control(fixture.service, 'GET', '/state');
  assert.equal(files.length, 3);
  assert.equal(objects.length, 3);
});

test('the hash lookup finds live plain files by their content', async () => {
  const hash = (text) => crypto.createHash('sha256').update(text).digest('hex');
  const found = expectAnswer(await api('POST', '/files/lookup-hashes', { hashes: [hash('draft'), hash('sealed'), hash('none')] }), 200);
  assert.deepEqual(found.matches, [{
    sha256: hash('draft'),
    files: [{ id: id('Docs/Drafts/draft.txt'), name: 'draft.txt', folderId: id('Docs/Drafts'), path: 'Docs/Drafts/draft.txt' }],
  }]);
});

test("the account's wrapped master key is kept once stored", async () => {
  expectAnswer(await api('GET', '/account/keys'), 404, 'not_found');
  const stored = expectAnswer(await api('PUT', '/account/keys', { wrappedMasterKey: WRAPPED_KEY }), 200);
  assert.deepEqual(expectAnswer(await api('GET', '/account/keys'), 200), stored);
});
