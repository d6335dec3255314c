'use strict';
// Self-test of the stand-in's presigned object storage.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { start } = require('../lib/service');

let service;
let dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-test-storage-'));
  service = await start({ dir });
});

after(async () => {
  await service.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

function request(method, route, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port: service.httpsPort, ca: service.ca, method, path: route, headers, agent: false,
    }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function presign(args) {
  const reply = await request('POST', '/storage/presign', { body: JSON.stringify(args) });
  assert.equal(reply.status, 200);
  const { url, headers } = JSON.parse(reply.body);
  const parsed = new URL(url);
  return { route: parsed.pathname + parsed.search, headers };
}

function recorded() {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: service.controlPort, path: '/requests' }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString())));
    }).on('error', reject);
  });
}

test('a signed PUT is stored with a quoted ETag and recorded', async () => {
  const { route } = await presign({ key: 'a', headers: { 'Content-Type': 'text/plain' } });
  const reply = await request('PUT', route, { headers: { 'content-type': 'text/plain' }, body: 'hello' });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.etag, '"5d41402abc4b2a76b9719d911017c592"');
  const last = (await recorded()).at(-1);
  assert.equal(Buffer.from(last.bodyBase64, 'base64').toString(), 'hello');
  assert.equal(last.bodySize, 5);
});

test('signature, signed headers and expiry are checked', async () => {
  const { route } = await presign({ key: 'b', headers: { 'x-amz-meta-a': '1' } });
  const missing = await request('PUT', route, { body: 'x' });
  assert.equal(missing.status, 403);
  assert.match(missing.body, /<Code>SignatureDoesNotMatch<\/Code>/);
  const changed = await request('PUT', route, { headers: { 'x-amz-meta-a': '2' }, body: 'x' });
  assert.equal(changed.status, 403);
  const tampered = await request('PUT', route.replace('/storage/o/b', '/storage/o/c'), { headers: { 'x-amz-meta-a': '1' } });
  assert.equal(tampered.status, 403);
  const expired = await presign({ key: 'b', expiresIn: -1 });
  const late = await request('PUT', expired.route, { body: 'x' });
  assert.equal(late.status, 403);
  assert.match(late.body, /<Code>AccessDenied<\/Code><Message>Request has expired/);
});

test('If-None-Match: * refuses an existing object', async () => {
  const { route } = await presign({ key: 'once', headers: { 'If-None-Match': '*' } });
  assert.equal((await request('PUT', route, { headers: { 'If-None-Match': '*' }, body: '1' })).status, 200);
  const again = await request('PUT', route, { headers: { 'If-None-Match': '*' }, body: '1' });
  assert.equal(again.status, 412);
  assert.match(again.body, /<Code>PreconditionFailed<\/Code>/);
});

test('scripted faults: error with Retry-After, no ETag, redirect', async () => {
  const slow = await presign({ key: 'f', fault: { status: 503, code: 'SlowDown', retryAfter: '120' } });
  const refused = await request('PUT', slow.route, { body: 'x' });
  assert.equal(refused.status, 503);
  assert.equal(refused.headers['retry-after'], '120');
  assert.match(refused.body, /<Code>SlowDown<\/Code>/);
  const bare = await presign({ key: 'g', partNumber: 1, uploadId: 'u', fault: { noEtag: true } });
  const accepted = await request('PUT', bare.route, { body: 'x' });
  assert.equal(accepted.status, 200);
  assert.equal(accepted.headers.etag, undefined);
  const moved = await presign({ key: 'h', fault: { status: 301, location: 'https://elsewhere.invalid/' } });
  const redirect = await request('PUT', moved.route, { body: 'x' });
  assert.equal(redirect.status, 301);
  assert.equal(redirect.headers.location, 'https://elsewhere.invalid/');
});

test('a reset mid-body drops the connection', async () => {
  const { route } = await presign({ key: 'r', fault: { resetAfterBytes: 10 } });
  await assert.rejects(request('PUT', route, { body: Buffer.alloc(1 << 20) }));
});
