'use strict';
// The e-mail inbox and the connected AI apps.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { control, expectAnswer, serviceFixture } = require('./support');

const fixture = serviceFixture({
  accounts: [{
    email: 'ada@example.com',
    token: 'inbox-token',
    aiConnections: [
      { id: '7c9e6679-7425-40de-944b-e07fc1f90ae7', clientName: 'Sorter', redirectHost: 'sorter.example', scopes: ['files:write'] },
      { clientName: 'Reader', redirectHost: 'reader.example' },
    ],
  }],
});
const api = (...args) => fixture.api(...args);

const topFolders = async () => expectAnswer(await api('GET', '/items'), 200).folders;

test('an account without an inbox gets not_found until it creates one with its "Skrzynka" folder', async () => {
  expectAnswer(await api('GET', '/account/inbox'), 404, 'not_found');
  expectAnswer(await api('PATCH', '/account/inbox', { enabled: true }), 404, 'not_found');
  expectAnswer(await api('POST', '/account/inbox/rotate', {}), 404, 'not_found');
  const created = expectAnswer(await api('POST', '/account/inbox', {}), 200);
  assert.equal(created.enabled, true);
  assert.deepEqual(created.allowedSenders, ['ada@example.com']);
  assert.deepEqual(created.recent, []);
  const [folder] = await topFolders();
  assert.deepEqual([folder.id, folder.name, folder.privacyLevel], [created.folderId, 'Skrzynka', 'standard']);
  assert.deepEqual(expectAnswer(await api('GET', '/account/inbox'), 200), created);
  expectAnswer(await api('POST', '/account/inbox', {}), 409, 'inbox_exists');
});

test('updates senders (normalised), disables and enables again, rotates the address', async () => {
  const created = expectAnswer(await api('POST', '/account/inbox', {}), 200);
  const senders = expectAnswer(await api('PATCH', '/account/inbox', { allowedSenders: ['A@x.pl', 'a@x.pl', ' b@y.pl'] }), 200);
  assert.deepEqual(senders.allowedSenders, ['a@x.pl', 'b@y.pl']);
  for (const refused of [{}, { allowedSenders: [] }, { allowedSenders: ['nope'] }, { enabled: 'yes' }, { other: 1 }]) {
    expectAnswer(await api('PATCH', '/account/inbox', refused), 400, 'invalid_request');
  }
  const off = expectAnswer(await api('PATCH', '/account/inbox', { enabled: false }), 200);
  assert.deepEqual([off.enabled, off.address, off.folderId], [false, created.address, created.folderId]);
  const on = expectAnswer(await api('PATCH', '/account/inbox', { enabled: true, folderId: created.folderId }), 200);
  assert.equal(on.enabled, true);
  const rotated = expectAnswer(await api('POST', '/account/inbox/rotate', {}), 200);
  assert.notEqual(rotated.address, created.address);
  assert.equal((await topFolders()).length, 1);
});

test('another device rotates through the control port; a private folder refuses processing', async () => {
  const created = expectAnswer(await api('POST', '/account/inbox', {}), 200);
  const elsewhere = await control(fixture.service, 'POST', '/inbox/rotate', { email: 'ada@example.com' });
  assert.notEqual(elsewhere.address, created.address);
  assert.equal(expectAnswer(await api('GET', '/account/inbox'), 200).address, elsewhere.address);

  expectAnswer(await api('PATCH', '/account/inbox', { enabled: false }), 200);
  const level = await control(fixture.service, 'POST', '/inbox/folder-level', { email: 'ada@example.com', privacyLevel: 'private' });
  assert.equal(level.folderId, created.folderId);
  expectAnswer(await api('PATCH', '/account/inbox', { enabled: true, folderId: created.folderId }), 409, 'processing_not_allowed');
  assert.equal(expectAnswer(await api('GET', '/account/inbox'), 200).enabled, false);
});

test('creating refuses an existing "Skrzynka" that is not Standard', async () => {
  await control(fixture.service, 'POST', '/inbox/folder-level', { email: 'ada@example.com', privacyLevel: 'vault' });
  expectAnswer(await api('POST', '/account/inbox', {}), 409, 'processing_not_allowed');
  expectAnswer(await api('GET', '/account/inbox'), 404, 'not_found');
});

test('lists and revokes connected AI apps', async () => {
  const listed = expectAnswer(await api('GET', '/account/ai-connections'), 200);
  assert.deepEqual(listed.map((c) => [c.clientName, c.redirectHost, c.scopes]),
    [['Sorter', 'sorter.example', ['files:write']], ['Reader', 'reader.example', ['files:read']]]);
  assert.ok(listed.every((c) => c.expiresAt > c.createdAt));
  expectAnswer(await api('DELETE', `/account/ai-connections/${listed[0].id}`), 204);
  expectAnswer(await api('DELETE', `/account/ai-connections/${listed[0].id}`), 404, 'not_found');
  assert.deepEqual(expectAnswer(await api('GET', '/account/ai-connections'), 200).map((c) => c.clientName), ['Reader']);
});
