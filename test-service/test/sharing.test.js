'use strict';
// Share links and upload requests: creating, listing, revoking, received
// files, and the scripted faults of their links.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { control, expectAnswer, serviceFixture } = require('./support');

const WRAPPED_KEY = `v1.${'D'.repeat(96)}`;

const fixture = serviceFixture({
  accounts: [{
    email: 'ada@example.com',
    token: 'sharing-token',
    tree: [
      { folder: 'Inbox', children: [{ folder: 'Sub' }] },
      { folder: 'Private', privacyLevel: 'private', children: [
        { folder: 'Inner' },
        { file: 'sealed.txt', content: 'sealed', wrappedKey: WRAPPED_KEY },
      ] },
      { file: 'plain.txt', content: 'plain' },
    ],
  }],
});
const api = (...args) => fixture.api(...args);
const id = (path) => fixture.seeded.ids[path];

test('a share link names its file, checks the content it was made for and can be revoked', async () => {
  const target = expectAnswer(await api('GET', `/files/${id('Private/sealed.txt')}/download`), 200);
  const share = expectAnswer(await api('POST', '/shares', {
    fileId: id('Private/sealed.txt'), expectedContentId: target.contentId, mode: 'link', expiresInHours: 24, maxDownloads: 3,
  }), 200);
  assert.match(share.id, /^[A-Za-z0-9_-]{21}[AQgw]$/);
  assert.equal(share.url, `https://share.velun.app/s/${share.id}`);
  assert.equal(share.encrypted, true);
  const plain = expectAnswer(await api('POST', '/shares', { fileId: id('plain.txt'), mode: 'send', expiresInHours: 1 }), 200);
  assert.deepEqual([plain.encrypted, plain.maxDownloads], [false, 1]);
  expectAnswer(await api('POST', '/shares', {
    fileId: id('plain.txt'), expectedContentId: target.contentId, mode: 'link', expiresInHours: 1,
  }), 409, 'share_content_changed');
  expectAnswer(await api('POST', '/shares', { fileId: id('plain.txt'), mode: 'link', expiresInHours: 1, password: 'short' }),
    400, 'invalid_request');

  const listed = expectAnswer(await api('GET', `/shares?fileId=${id('Private/sealed.txt')}`), 200);
  assert.deepEqual(listed.shares.map((s) => [s.publicRef, s.fileName, s.state]), [[share.publicRef, 'sealed.txt', 'active']]);
  assert.equal(listed.nextCursor, null);
  expectAnswer(await api('DELETE', `/shares/${share.publicRef}`), 204);
  const after = expectAnswer(await api('GET', '/shares'), 200);
  assert.equal(after.shares.find((s) => s.publicRef === share.publicRef).state, 'revoked');
  expectAnswer(await api('DELETE', '/shares/00000000-0000-0000-0000-000000000000'), 404, 'not_found');
});

test('upload requests go into standard folders only, and record what senders upload', async () => {
  const request = expectAnswer(await api('POST', '/upload-requests', {
    folderId: id('Inbox/Sub'), title: 'Scans', maxFiles: 2, expiresInDays: 14,
  }), 200);
  assert.match(request.id, /^[A-Za-z0-9_-]{22}$/);
  assert.equal(request.url, `https://share.velun.app/u/${request.id}`);
  expectAnswer(await api('POST', '/upload-requests', { folderId: id('Private/Inner'), title: 'No', expiresInDays: 1 }),
    409, 'folder_not_standard');
  for (const name of ['one.pdf', 'two.pdf']) {
    expectAnswer(await api('POST', `/upload-requests/${request.publicRef}/files`, { name, size: 1000, uploaderName: 'Ola' }), 200);
  }
  expectAnswer(await api('POST', `/upload-requests/${request.publicRef}/files`, { name: 'three.pdf', size: 1 }),
    409, 'upload_request_closed');
  const received = expectAnswer(await api('GET', `/upload-requests/${request.publicRef}/files`), 200);
  assert.deepEqual(received.files.map((f) => [f.name, f.uploaderName]), [['two.pdf', 'Ola'], ['one.pdf', 'Ola']]);
  const listed = expectAnswer(await api('GET', '/upload-requests'), 200);
  const mine = listed.requests.find((r) => r.publicRef === request.publicRef);
  assert.deepEqual([mine.state, mine.completedFiles, mine.completedBytes], ['full', 2, 2000]);
  expectAnswer(await api('DELETE', `/upload-requests/${request.publicRef}`), 204);
  const revoked = expectAnswer(await api('GET', '/upload-requests'), 200);
  assert.equal(revoked.requests.find((r) => r.publicRef === request.publicRef).state, 'revoked');
});

test('the link host and a scripted fault of the links', async () => {
  const expected = {
    query: (p, i) => `https://links.test${p}${i}?ref=mail`,
    host: (p, i) => `https://elsewhere.example${p}${i}`,
    port: (p, i) => `https://links.test:8443${p}${i}`,
    userinfo: (p, i) => `https://user:secret@links.test${p}${i}`,
    path: (p, i) => `https://links.test${p}${i}/extra`,
    '': (p, i) => `https://links.test${p}${i}`,
  };
  for (const [fault, url] of Object.entries(expected)) {
    await control(fixture.service, 'POST', '/settings', { shareHost: 'links.test', shareLinkFault: fault });
    const share = expectAnswer(await api('POST', '/shares', { fileId: id('plain.txt'), mode: 'link', expiresInHours: 1 }), 200);
    assert.equal(share.url, url('/s/', share.id));
    const request = expectAnswer(await api('POST', '/upload-requests', { folderId: null, title: 'T', expiresInDays: 1 }), 200);
    assert.equal(request.url, url('/u/', request.id));
  }
  await control(fixture.service, 'POST', '/settings', { shareHost: 'share.velun.app', shareLinkFault: '' });
});
