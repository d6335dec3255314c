'use strict';
// The hub hands out services that share one CA but nothing else: a fault,
// a script or a recorded request of one is never seen by another, and a
// service given back stops answering.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { startHub } = require('../lib/hub');

function call(port, method, pathname, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathname }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(parts).toString() || '{}') }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

let dir;
let hub;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-test-hub-'));
  hub = await startHub({ dir, initialSeed: { accounts: [{ email: 'test@velun.test', token: 'tok' }] } });
});
after(async () => {
  await hub.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('services of one hub keep their state apart and share the CA', async () => {
  const one = (await call(hub.hubPort, 'POST', '/services')).body;
  const two = (await call(hub.hubPort, 'POST', '/services')).body;
  assert.notEqual(one.httpsPort, two.httpsPort);
  assert.equal(one.caFile, two.caFile);
  assert.equal(one.caFile, hub.caFile);

  await call(one.controlPort, 'POST', '/scripts', { path: '/only-one', status: 200, body: {} });
  assert.equal((await call(one.controlPort, 'GET', '/state')).body.accounts.length, 1);
  await call(two.controlPort, 'POST', '/seed', { accounts: [{ email: 'other@velun.test' }] });
  assert.equal((await call(one.controlPort, 'GET', '/state')).body.accounts.length, 1);
  assert.equal((await call(two.controlPort, 'GET', '/state')).body.accounts.length, 2);

  assert.equal((await call(hub.hubPort, 'DELETE', `/services/${one.id}`)).status, 200);
  await assert.rejects(call(one.controlPort, 'GET', '/health'));
  assert.equal((await call(two.controlPort, 'GET', '/health')).status, 200);
  assert.equal((await call(hub.hubPort, 'DELETE', `/services/${one.id}`)).status, 404);
  assert.deepEqual((await call(hub.hubPort, 'GET', '/health')).body, { ok: true, services: 1 });
});
