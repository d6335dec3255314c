'use strict';
// The control port's fault rules, storage figures, settings, resets, and the
// development mode of the program.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { apiClient, control, expectAnswer, put, request, serviceFixture } = require('./support');

const TOKEN = 'control-token';

const fixture = serviceFixture({
  accounts: [{ email: 'ada@example.com', token: TOKEN, tree: [{ file: 'a.bin', size: 1000 }] }],
}, { initialSeed: { accounts: [{ email: 'start@example.com', token: 'start-token' }] } });
const api = (...args) => fixture.api(...args);

test('an error rule answers the next matches with its status, code and Retry-After, then retires', async () => {
  const target = expectAnswer(await api('GET', `/files/${fixture.seeded.ids['a.bin']}/download`), 200);
  const storagePath = new URL(target.url).pathname;
  await control(fixture.service, 'POST', '/faults', { method: 'GET', path: '/items', times: 2, status: 503, code: 'unavailable', retryAfter: 7 });
  await control(fixture.service, 'POST', '/faults', { method: 'GET', path: storagePath, times: 1, status: 500, code: 'InternalError' });
  for (let i = 0; i < 2; i++) {
    const refused = await api('GET', '/items');
    assert.deepEqual([refused.status, refused.body, refused.headers['retry-after']], [503, { error: 'unavailable' }, '7']);
  }
  expectAnswer(await api('GET', '/items'), 200);
  const failed = await request(fixture.service, 'GET', target.url);
  assert.equal(failed.status, 500);
  assert.match(failed.body.toString(), /<Code>InternalError<\/Code>/);
  assert.equal((await request(fixture.service, 'GET', target.url)).body.length, 1000);
  const rules = await control(fixture.service, 'GET', '/faults');
  assert.deepEqual(rules.map((r) => [r.applied, r.retired]), [[2, true], [1, true]]);
});

test('a held request waits for its release; dropping before applying changes nothing', async () => {
  const held = await control(fixture.service, 'POST', '/faults', { method: 'POST', path: '/folders', hold: true, times: 1 });
  const pending = api('POST', '/folders', { name: 'Later' });
  await control(fixture.service, 'GET', `/faults/${held.id}/wait?held=1`);
  assert.equal((await control(fixture.service, 'GET', '/state')).folders.length, 0);
  assert.deepEqual(await control(fixture.service, 'POST', `/faults/${held.id}/release`), { released: 1 });
  assert.equal(expectAnswer(await pending, 200).name, 'Later');

  await control(fixture.service, 'POST', '/faults', { method: 'POST', path: '/folders', drop: 'before', times: 1 });
  await assert.rejects(api('POST', '/folders', { name: 'Never' }));
  assert.deepEqual((await control(fixture.service, 'GET', '/state')).folders.map((f) => f.name), ['Later']);
});

test('the peak of storage requests in flight is counted, held ones included', async () => {
  const target = expectAnswer(await api('GET', `/files/${fixture.seeded.ids['a.bin']}/download`), 200);
  await control(fixture.service, 'DELETE', '/storage/stats');
  const rule = await control(fixture.service, 'POST', '/faults', { method: 'GET', prefix: '/storage/o/', hold: true, times: 3 });
  const gets = [1, 2, 3].map(() => request(fixture.service, 'GET', target.url));
  await control(fixture.service, 'GET', `/faults/${rule.id}/wait?held=3`);
  assert.deepEqual(await control(fixture.service, 'GET', '/storage/stats'), { inFlight: 3, peak: 3 });
  await control(fixture.service, 'POST', `/faults/${rule.id}/release`);
  for (const got of await Promise.all(gets)) assert.equal(got.body.length, 1000);
  assert.equal((await control(fixture.service, 'GET', '/storage/stats')).peak, 3);
});

test('a wait answers once enough requests on its path arrived, are in flight or were dropped', async () => {
  await control(fixture.service, 'DELETE', '/requests');
  const rule = await control(fixture.service, 'POST', '/faults', { method: 'GET', path: '/waited', hold: true, times: 2 });
  const arrived = control(fixture.service, 'GET', '/wait?path=/waited&count=2&inFlight=2');
  const first = request(fixture.service, 'GET', '/waited');
  const second = request(fixture.service, 'GET', '/waited');
  const seen = await arrived;
  assert.deepEqual(seen.map((r) => [r.pathname, r.finished]), [['/waited', false], ['/waited', false]]);
  await control(fixture.service, 'POST', `/faults/${rule.id}/release`);
  await Promise.all([first, second]);
  const over = await control(fixture.service, 'GET', '/wait?path=/waited&count=2');
  assert.ok(over.every((r) => r.finished && !r.clientClosed));

  // A condition that does not come true in time is a 408 with what was seen.
  await assert.rejects(control(fixture.service, 'GET', '/wait?path=/waited&closed=1&timeoutMs=50'),
    (error) => error.status === 408);
  await assert.rejects(control(fixture.service, 'GET', '/wait?count=-1'), (error) => error.status === 400);
});

test('a file or folder wait answers once one with those fields (and that current version) exists', async () => {
  const arrived = control(fixture.service, 'POST', '/wait-files', { match: { name: 'waited.txt', deleted: false }, current: { number: 2 } });
  await control(fixture.service, 'POST', '/seed', {
    accounts: [{ email: 'waiter@example.com', tree: [{ folder: 'Waiting room' }, { file: 'waited.txt', versions: [{ content: 'one' }, { content: 'two' }] }] }],
  });
  // The next request of the service's port looks again.
  expectAnswer(await api('GET', '/items'), 200);
  const [file, ...others] = await arrived;
  assert.deepEqual([file.name, file.current.number, file.current.status, others.length], ['waited.txt', 2, 'ready', 0]);
  await assert.rejects(control(fixture.service, 'POST', '/wait-files', { match: { name: 'never' }, timeoutMs: 50 }),
    (error) => error.status === 408);
  await assert.rejects(control(fixture.service, 'POST', '/wait-files', { match: 'name' }), (error) => error.status === 400);
  const [folder] = await control(fixture.service, 'POST', '/wait-folders', { match: { name: 'Waiting room', deleted: false } });
  assert.equal(folder.parentId, null);
});

test('a reset without a seed brings back the start, and drops what the tests left', async () => {
  const rule = await control(fixture.service, 'POST', '/faults', { method: 'GET', path: '/me', hold: true });
  const stuck = assert.rejects(apiClient(fixture.service, 'start-token')('GET', '/me'));
  await control(fixture.service, 'GET', `/faults/${rule.id}/wait?held=1`);
  await control(fixture.service, 'POST', '/settings', { partSize: 1 });
  await control(fixture.service, 'POST', '/clock', { advanceMs: 1000 });
  const reset = await control(fixture.service, 'POST', '/reset');
  assert.deepEqual(reset.accounts.map((a) => a.email), ['start@example.com']);
  await stuck;
  const state = await control(fixture.service, 'GET', '/state');
  assert.deepEqual([state.files.length, state.objects.length, state.settings.partSize], [0, 0, 64 * 1024 * 1024]);
  expectAnswer(await api('GET', '/me'), 401, 'unauthorized');
  expectAnswer(await apiClient(fixture.service, 'start-token')('GET', '/me'), 200);
});

test('the control port refuses what it cannot carry out', async () => {
  const cases = [
    ['POST', '/settings', { partSize: 0 }],
    ['POST', '/settings', { color: 'red' }],
    ['POST', '/settings', { versionPageSize: 101 }],
    ['POST', '/faults', { method: 'GET' }],
    ['POST', '/faults', { path: '/x', drop: 'sometimes' }],
    ['POST', '/clock', { advanceMs: -1 }],
    ['POST', '/seed', { accounts: [{ email: 'x@example.com', tree: [{ file: 'a', privacyLevel: 'vault' }] }] }],
    ['POST', '/seed', { accounts: [{ email: 'ada@example.com' }] }],
  ];
  for (const [method, route, body] of cases) {
    await assert.rejects(control(fixture.service, method, route, body), { status: 400 }, `${route} ${JSON.stringify(body)}`);
  }
});

test('a presigned URL past its lifetime is refused by storage', async () => {
  await control(fixture.service, 'POST', '/settings', { presignLifetimeSeconds: 60 });
  const reserved = expectAnswer(await api('POST', '/uploads', { name: 'late.txt', encrypted: false, size: 1 }), 200);
  await control(fixture.service, 'POST', '/clock', { advanceMs: 61000 });
  const late = await put(fixture.service, reserved.url, Buffer.from('x'), reserved.headers);
  assert.equal(late.status, 403);
  assert.match(late.body, /expired/);
});

test('the development mode seeds a demo account whose printed code signs in', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-dev-service-'));
  // A folder used again: what an earlier run stored there is nobody's now.
  fs.mkdirSync(path.join(dir, 'objects'));
  fs.writeFileSync(path.join(dir, 'objects', 'blob-1'), 'left by an earlier run');
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--dir', dir, '--dev', '--exit-with-stdin'],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => child.kill());
  let note = '';
  child.stderr.on('data', (d) => { note += d; });
  const ready = JSON.parse(await new Promise((resolve) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
  }));
  assert.match(ready.dev.code, /^[0-9]{6}$/);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'objects')), []);
  assert.ok(note.includes(ready.dev.code));
  const dev = { httpsPort: ready.httpsPort, ca: fs.readFileSync(ready.caFile) };
  const anonymous = apiClient(dev);
  const challenge = expectAnswer(await anonymous('POST', '/auth/start', { email: ready.dev.email }), 200);
  const signedIn = expectAnswer(await anonymous('POST', '/auth/verify',
    { challengeId: challenge.challengeId, code: ready.dev.code, deviceName: 'Dev' }), 200);
  const listing = expectAnswer(await apiClient(dev, signedIn.token)('GET', '/items'), 200);
  assert.ok(listing.folders.length > 0 && listing.files.length > 0);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.stdin.end();
  assert.equal(await exited, 0);
  fs.rmSync(dir, { recursive: true, force: true });
});
