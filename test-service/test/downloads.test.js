'use strict';
// Self-test of the stand-in's ranged object downloads.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { start } = require('../lib/service');
const { patternSlice } = require('../lib/reply');
const { request: send } = require('./support');

let service;
let dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-test-service-'));
  service = await start({ dir });
});

after(async () => {
  await service.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// One request over TLS to the service host name (lib: test/support.js).
const request = (method, route, options) => send(service, method, route, options);


const header = (res, name) => {
  const i = res.rawHeaders.findIndex((v, j) => j % 2 === 0 && v.toLowerCase() === name);
  return i < 0 ? undefined : res.rawHeaders[i + 1];
};

test('serves whole objects and exact ranges, and answers a stale If-Range with the whole object', async () => {
  const whole = await request('GET', '/objects/a?size=1000');
  assert.equal(whole.status, 200);
  assert.ok(whole.body.equals(patternSlice(0, 1000)));
  assert.equal(header(whole, 'etag'), '"v1"');
  assert.equal(header(whole, 'content-length'), '1000');

  const part = await request('GET', '/objects/a?size=1000', { headers: { Range: 'bytes=300-', 'If-Range': '"v1"' } });
  assert.equal(part.status, 206);
  assert.equal(header(part, 'content-range'), 'bytes 300-999/1000');
  assert.equal(header(part, 'content-length'), '700');
  assert.ok(part.body.equals(Buffer.concat([patternSlice(0, 1000)]).subarray(300)));

  const stale = await request('GET', '/objects/a?size=1000', { headers: { Range: 'bytes=300-', 'If-Range': '"v0"' } });
  assert.equal(stale.status, 200);
  assert.equal(stale.body.length, 1000);
});

test('scripts the range faults', async () => {
  const range = { headers: { Range: 'bytes=10-' } };
  assert.equal((await request('GET', '/objects/b?size=100&fault=ignore-range', range)).status, 200);
  assert.equal(header(await request('GET', '/objects/b?size=100&fault=star-total', range), 'content-range'), 'bytes 10-99/*');
  const chunked = await request('GET', '/objects/b?size=100&fault=no-length', range);
  assert.equal(header(chunked, 'content-length'), undefined);
  assert.equal(chunked.body.length, 90);
  const tags = [];
  for (let i = 0; i < 2; i++) tags.push(header(await request('GET', '/objects/c?fault=etag-change&size=10'), 'etag'));
  assert.deepEqual(tags, ['"v1"', '"v2"']);
  assert.equal(header(await request('GET', '/objects/b?size=10&etag=none'), 'etag'), undefined);
});

test('drops, delays and holds the first attempt only', async () => {
  const dropped = await request('GET', '/objects/d?size=5000&fault=drop&k=1000', { stopAfterBytes: 1000 }).catch(() => null);
  assert.ok(dropped === null || (dropped.ended === false && dropped.body.length <= 1000));
  const second = await request('GET', '/objects/d?size=5000&fault=drop&k=1000');
  assert.equal(second.body.length, 5000);

  const started = Date.now();
  await request('GET', '/objects/e?size=10&fault=slow-headers&ms=300');
  assert.ok(Date.now() - started >= 290);

  const held = await request('GET', '/objects/f?size=5000&fault=hang&k=100', { stopAfterBytes: 100 });
  assert.equal(held.ended, false);
  assert.equal(held.body.length, 100);
});
