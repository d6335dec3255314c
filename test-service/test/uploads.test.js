'use strict';
// The road of one upload through the cloud API and object storage:
// reservations and their repeats, names, the content guard, completion
// against what storage holds, lost answers and leases.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { control, expectAnswer, put, request, serviceFixture } = require('./support');

const TOKEN = 'uploads-token';
const WRAPPED_KEY = `v1.${'A'.repeat(96)}`;
const SINGLE_LIMIT = 104857600;

const fixture = serviceFixture({
  accounts: [{
    email: 'ada@example.com',
    token: TOKEN,
    tree: [
      { folder: 'Docs', children: [{ file: 'caf\u00e9.txt', content: 'old' }] },
      { folder: 'Private', privacyLevel: 'private' },
    ],
  }],
});
const api = (...args) => fixture.api(...args);
const id = (path) => fixture.seeded.ids[path];

const requestId = () => crypto.randomUUID();
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

async function reserve(fields) {
  const body = { requestId: requestId(), name: 'new.txt', encrypted: false, size: 5, folderId: id('Docs'), ...fields };
  return { body, answer: await api('POST', '/uploads?reserve=1', body) };
}

// Presigns the single body of a reservation and sends bytes to it.
async function sendSingle(reservation, bytes) {
  const guard = `?expectedContentId=${reservation.contentId}`;
  const target = expectAnswer(await api('POST', `/uploads/${reservation.fileId}/presign${guard}`, {}), 200);
  assert.deepEqual(target.headers, { 'If-None-Match': '*' });
  return put(fixture.service, target.url, bytes, target.headers);
}

const complete = (reservation, body = {}) => api('POST',
  `/uploads/${reservation.fileId}/complete?expectedContentId=${reservation.contentId}`, body);
const state = (reservation) => api('GET', `/uploads/${reservation.fileId}?expectedContentId=${reservation.contentId}`);

test('a reservation repeated with its request id is the same reservation, held once', async () => {
  const { body, answer } = await reserve({});
  const first = expectAnswer(answer, 200);
  assert.deepEqual(Object.keys(first).sort(), ['contentId', 'encrypted', 'fileId', 'method']);
  const again = expectAnswer(await api('POST', '/uploads?reserve=1', body), 200);
  assert.deepEqual(again, first);
  const { reservations } = await control(fixture.service, 'GET', '/state');
  assert.equal(reservations.length, 1);
  // The same id for another request is refused rather than answered wrongly.
  expectAnswer(await api('POST', '/uploads?reserve=1', { ...body, size: 6 }), 409, 'request_conflict');
});

test('names are taken by live items and pending uploads, compared after NFC', async () => {
  await reserve({ name: 'pending.txt' });
  const cases = [
    { name: 'cafe\u0301.txt', code: 'name_conflict', why: 'a stored file, decomposed' },
    { name: 'pending.txt', code: 'name_conflict', why: 'a pending upload' },
    { name: 'Caf\u00e9.txt', status: 200, why: 'names differ in case' },
    { name: 'a/b', code: 'invalid_name', status: 400, why: 'a slash' },
    { name: '   ', code: 'invalid_name', status: 400, why: 'only spaces' },
  ];
  for (const c of cases) {
    const { answer } = await reserve({ name: c.name });
    assert.equal(answer.status, c.status ?? 409, c.why);
    if (c.code) assert.deepEqual(answer.body, { error: c.code }, c.why);
  }
  // A folder's name counts too.
  expectAnswer((await reserve({ name: 'Docs', folderId: undefined })).answer, 409, 'name_conflict');
});

test('a single upload is pending until completed, then ready with its file and downloadable', async () => {
  const bytes = Buffer.from('hello');
  const { answer } = await reserve({ sha256: sha256(bytes) });
  const reservation = answer.body;
  assert.deepEqual(expectAnswer(await state(reservation), 200), { status: 'pending' });
  assert.equal((await sendSingle(reservation, bytes)).status, 200);
  // A send repeated after a lost answer finds the object already there.
  assert.equal((await sendSingle(reservation, bytes)).status, 412);
  const file = expectAnswer(await complete(reservation), 200);
  assert.equal(file.id, reservation.fileId);
  assert.equal(file.currentVersionId, reservation.contentId);
  assert.equal(file.size, 5);
  assert.deepEqual(expectAnswer(await state(reservation), 200), { status: 'ready', file });
  assert.deepEqual(expectAnswer(await complete(reservation), 200), file, 'a repeated completion');
  const target = expectAnswer(await api('GET', `/files/${file.id}/download`), 200);
  assert.equal(target.contentId, reservation.contentId);
  const { body } = await request(fixture.service, 'GET', target.url);
  assert.equal(body.toString(), 'hello');
});

test('the content guard refuses content that was superseded', async () => {
  const { answer } = await reserve({});
  const first = answer.body;
  await sendSingle(first, Buffer.from('first'));
  expectAnswer(await complete(first), 200);
  // A second version completes; the first content is no longer current.
  const file = expectAnswer(await api('GET', `/files/${first.fileId}`), 200).file;
  const version = expectAnswer(await api('POST', `/files/${first.fileId}/versions?reserve=1`, {
    requestId: requestId(), expectedCurrentVersionId: file.currentVersionId, size: 6, encrypted: false,
  }), 200);
  await sendSingle(version.upload, Buffer.from('second'));
  expectAnswer(await complete(version.upload), 200);
  const guard = `?expectedContentId=${first.contentId}`;
  for (const [method, route, body] of [
    ['GET', `/uploads/${first.fileId}${guard}`],
    ['POST', `/uploads/${first.fileId}/presign${guard}`, {}],
    ['POST', `/uploads/${first.fileId}/lease${guard}`],
    ['POST', `/uploads/${first.fileId}/complete${guard}`, {}],
  ]) {
    expectAnswer(await api(method, route, body), 409, 'version_conflict');
  }
  // A content that never belonged to the file is no different.
  expectAnswer(await api('GET', `/uploads/${first.fileId}?expectedContentId=${requestId()}`), 409, 'version_conflict');
});

test('a completion is refused while storage does not hold what was reserved, and the upload stays pending', async () => {
  const cases = [
    { why: 'nothing sent', send: null, body: {}, code: 'upload_incomplete' },
    { why: 'a short object', send: 'hell', body: {}, code: 'size_mismatch' },
    { why: 'another body than the hash named', send: 'HELLO', body: {}, code: 'sha256_mismatch' },
    { why: 'parts for a single body', send: 'hello', body: { parts: [{ partNumber: 1, etag: '"x"' }] }, status: 400, code: 'invalid_request' },
    { why: 'a key for plain content', send: 'hello', body: { wrappedKey: WRAPPED_KEY }, status: 400, code: 'invalid_request' },
  ];
  for (const c of cases) {
    const { answer } = await reserve({ name: `${c.why}.txt`, sha256: sha256(Buffer.from('hello')) });
    if (c.send) await sendSingle(answer.body, Buffer.from(c.send));
    const refused = await complete(answer.body, c.body);
    assert.equal(refused.status, c.status ?? 409, c.why);
    assert.deepEqual(refused.body, { error: c.code }, c.why);
    assert.deepEqual((await state(answer.body)).body, { status: 'pending' }, c.why);
  }
});

test('an encrypted upload needs its wrapped key, and its download carries it', async () => {
  const { answer } = await reserve({ encrypted: true, folderId: id('Private'), size: 3 });
  await sendSingle(answer.body, Buffer.from('abc'));
  expectAnswer(await complete(answer.body), 400, 'wrapped_key_required');
  const file = expectAnswer(await complete(answer.body, { wrappedKey: WRAPPED_KEY }), 200);
  assert.equal(file.encrypted, true);
  assert.equal(file.privacyLevel, 'private');
  const target = expectAnswer(await api('GET', `/files/${file.id}/download`), 200);
  assert.equal(target.encrypted, true);
  assert.equal(target.wrappedKey, WRAPPED_KEY);
  // Plain content does not go into an encrypted folder.
  expectAnswer((await reserve({ folderId: id('Private'), name: 'plain.txt' })).answer, 409, 'folder_encryption_changed');
});

test('a completion whose answer is lost is applied once: the upload state is ready with the file', async () => {
  const { answer } = await reserve({});
  await sendSingle(answer.body, Buffer.from('hello'));
  const route = `/uploads/${answer.body.fileId}/complete`;
  await control(fixture.service, 'POST', '/faults', { method: 'POST', path: route, drop: 'after', times: 1 });
  await assert.rejects(complete(answer.body));
  const ready = expectAnswer(await state(answer.body), 200);
  assert.equal(ready.status, 'ready');
  assert.equal(ready.file.currentVersionId, answer.body.contentId);
  assert.deepEqual(expectAnswer(await complete(answer.body), 200), ready.file);
});

test('a lease not renewed within its window drops the reservation and frees its name', async () => {
  await control(fixture.service, 'POST', '/settings', { leaseWindowSeconds: 600 });
  const { body, answer } = await reserve({ name: 'leased.txt' });
  await control(fixture.service, 'POST', '/clock', { advanceMs: 500000 });
  expectAnswer(await api('POST', `/uploads/${answer.body.fileId}/lease?expectedContentId=${answer.body.contentId}`), 204);
  await control(fixture.service, 'POST', '/clock', { advanceMs: 500000 });
  expectAnswer(await state(answer.body), 200);
  await control(fixture.service, 'POST', '/clock', { advanceMs: 200000 });
  expectAnswer(await state(answer.body), 404, 'not_found');
  // Its request id is forgotten with it: the same request reserves anew.
  const again = expectAnswer(await api('POST', '/uploads?reserve=1', body), 200);
  assert.notEqual(again.fileId, answer.body.fileId);
});

test('an aborted upload is gone; aborting it again finds nothing', async () => {
  const { answer } = await reserve({});
  const route = `/uploads/${answer.body.fileId}?expectedContentId=${answer.body.contentId}`;
  expectAnswer(await api('DELETE', route), 204);
  expectAnswer(await api('DELETE', route), 404, 'not_found');
  expectAnswer(await state(answer.body), 404, 'not_found');
});

test('above 100 MiB an upload goes in parts, each checked against storage before the file is ready', async () => {
  const partSize = 8 * 1024 * 1024;
  await control(fixture.service, 'POST', '/settings', { partSize });
  const size = 101 * 1024 * 1024;
  const content = crypto.randomBytes(size);
  const { answer: small } = await reserve({ name: 'at-limit.bin', size: SINGLE_LIMIT });
  assert.equal(small.body.method, 'single');
  const { answer } = await reserve({ name: 'big.bin', size, sha256: sha256(content) });
  const r = expectAnswer(answer, 200);
  assert.deepEqual([r.method, r.partSize, r.partCount], ['multipart', partSize, 13]);
  const guard = `?expectedContentId=${r.contentId}`;
  const numbers = Array.from({ length: r.partCount }, (_, i) => i + 1);
  const presigned = expectAnswer(await api('POST', `/uploads/${r.fileId}/parts${guard}`, { partNumbers: numbers }), 200);
  const partBytes = (n) => content.subarray((n - 1) * partSize, Math.min(n * partSize, size));
  const sent = [];
  for (const part of presigned.parts) {
    const { status, etag } = await put(fixture.service, part.url, partBytes(part.partNumber));
    assert.equal(status, 200);
    sent.push({ partNumber: part.partNumber, etag });
  }
  const last = presigned.parts[12];
  const refusals = [
    { why: 'a part missing', parts: sent.slice(0, 12), code: 'upload_incomplete' },
    { why: 'a wrong ETag', parts: [...sent.slice(0, 12), { partNumber: 13, etag: '"other"' }], code: 'etag_mismatch' },
    { why: 'a part beyond the count', parts: [...sent, { partNumber: 14, etag: '"x"' }], status: 400, code: 'invalid_request' },
    { why: 'no parts', parts: undefined, status: 400, code: 'invalid_request' },
  ];
  for (const c of refusals) {
    expectAnswer(await complete(r, { parts: c.parts }), c.status ?? 409, c.code);
    assert.deepEqual((await state(r)).body, { status: 'pending' }, c.why);
  }
  // A short last part (sent again over the same URL) is refused too.
  const short = await put(fixture.service, last.url, partBytes(13).subarray(1));
  expectAnswer(await complete(r, { parts: [...sent.slice(0, 12), { partNumber: 13, etag: short.etag }] }), 409, 'size_mismatch');
  await put(fixture.service, last.url, partBytes(13));
  const file = expectAnswer(await complete(r, { parts: sent }), 200);
  assert.equal(file.size, size);
  const target = expectAnswer(await api('GET', `/files/${file.id}/download`), 200);
  const { status, body } = await request(fixture.service, 'GET', target.url, { headers: { Range: `bytes=${size - 1000}-` } });
  assert.equal(status, 206);
  assert.ok(body.equals(content.subarray(size - 1000)));
});
