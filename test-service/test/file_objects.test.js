'use strict';
// Self-test of the objects served from files (routes/file_objects.js).
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { startService, request, control } = require('./support');

let service;
let dir;
const bytes = crypto.randomBytes(3 << 20);

before(async () => {
  service = await startService();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-file-objects-'));
  fs.writeFileSync(path.join(dir, 'big.bin'), bytes);
  await control(service, 'POST', '/file-objects', { name: 'big', path: path.join(dir, 'big.bin') });
});

after(async () => {
  await service.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a named file is served whole, then from a range under its tag', async () => {
  const whole = await request(service, 'GET', '/file-objects/big');
  assert.equal(whole.status, 200);
  assert.equal(Number(whole.headers['content-length']), bytes.length);
  assert.ok(whole.body.equals(bytes));
  const tag = whole.headers.etag;
  assert.match(tag, /^"f-\d+-\d+"$/);

  const rest = await request(service, 'GET', '/file-objects/big', { headers: { Range: 'bytes=1000-', 'If-Range': tag } });
  assert.equal(rest.status, 206);
  assert.equal(rest.headers['content-range'], `bytes 1000-${bytes.length - 1}/${bytes.length}`);
  assert.ok(rest.body.equals(bytes.subarray(1000)));

  // Another tag: the whole object again.
  const changed = await request(service, 'GET', '/file-objects/big', { headers: { Range: 'bytes=1000-', 'If-Range': '"x"' } });
  assert.equal(changed.status, 200);
  assert.equal(changed.body.length, bytes.length);
});

test('only names the control port gave are served', async () => {
  const unknown = await request(service, 'GET', '/file-objects/..%2Fetc%2Fpasswd');
  assert.equal(unknown.status, 404);
  await assert.rejects(control(service, 'POST', '/file-objects', { name: 'x', path: 'relative/path' }));
});
