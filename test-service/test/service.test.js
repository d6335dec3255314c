'use strict';
// Self-test of the stand-in: what the native tests rely on it for.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { start } = require('../lib/service');
const { patternSlice, sseText } = require('../lib/reply');
const { apiClient, request: send } = require('./support');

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

function control(method, route, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: service.controlPort, method, path: route }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString('utf8'))));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// One request over TLS to the service host name (lib: test/support.js).
const request = (method, route, options) => send(service, method, route, options);

test('answers a scripted status, repeated and non-ASCII header values and body, and records the request', async () => {
  await control('POST', '/reset');
  await control('POST', '/scripts', {
    method: 'PUT', path: '/files/1',
    reply: { status: 409, headers: [['X-Twice', 'a'], ['X-Twice', 'b'], ['X-Latin', 'caf\u00e9']], body: 'taken' },
  });
  const res = await request('PUT', '/files/1?x=1', { headers: { 'Content-Type': 'text/plain' }, body: 'hello' });
  assert.equal(res.status, 409);
  assert.equal(res.body.toString(), 'taken');
  assert.deepEqual(res.rawHeaders.filter((v, i) => i % 2 === 1 && res.rawHeaders[i - 1] === 'X-Twice'), ['a', 'b']);
  // The client reads header bytes as Latin-1; the wire carried UTF-8.
  const latin = res.rawHeaders[res.rawHeaders.indexOf('X-Latin') + 1];
  assert.ok(Buffer.from(latin, 'latin1').equals(Buffer.from('caf\u00e9', 'utf8')));

  const [recorded] = await control('GET', '/requests?path=/files/1');
  assert.equal(recorded.method, 'PUT');
  assert.equal(recorded.path, '/files/1?x=1');
  assert.equal(recorded.host, 'api.velun.app');
  assert.deepEqual(recorded.headers.find(([n]) => n === 'Content-Type'), ['Content-Type', 'text/plain']);
  assert.equal(Buffer.from(recorded.bodyBase64, 'base64').toString(), 'hello');
});

test('sends generated bodies of 32 MiB with a declared length and chunked', async () => {
  await control('POST', '/reset');
  const size = 32 * 1024 * 1024;
  await control('POST', '/scripts', { path: '/big', reply: { bodySize: size } });
  await control('POST', '/scripts', { path: '/big-chunked', reply: { bodySize: size + 1, contentLength: 'none' } });
  const declared = await request('GET', '/big');
  assert.equal(declared.rawHeaders[declared.rawHeaders.indexOf('Content-Length') + 1], String(size));
  assert.equal(declared.body.length, size);
  assert.ok(declared.body.subarray(size - 1000).equals(patternSlice(size - 1000, 1000)));
  const chunked = await request('GET', '/big-chunked');
  assert.equal(chunked.rawHeaders.indexOf('Content-Length'), -1);
  assert.equal(chunked.body.length, size + 1);
});

test('streams server-sent events cut at the scripted byte offsets', async () => {
  await control('POST', '/reset');
  const events = [{ event: 'a', data: 'one' }, { data: 'two\nlines' }];
  await control('POST', '/scripts', {
    method: 'POST', path: '/ai/messages', reply: { headers: [['Content-Type', 'text/event-stream']], sse: { events, splitAt: [1, 7], delayMs: 30 } },
  });
  const res = await request('POST', '/ai/messages', { body: '{}' });
  assert.equal(res.body.toString(), sseText(events));
  assert.equal(res.pieces[0].length, 1);
  assert.equal(res.pieces[1].length, 6);
});

test('holds a connection open and repeats forever until the client leaves', async () => {
  await control('POST', '/reset');
  await control('POST', '/scripts', { path: '/hold', reply: { chunks: [{ text: 'x' }], after: 'hold' } });
  await control('POST', '/scripts', { method: 'POST', path: '/ai/messages', reply: { repeat: { text: 'data: .\n\n', intervalMs: 10 } } });
  const held = await request('GET', '/hold', { stopAfterBytes: 1 });
  assert.equal(held.ended, false);
  assert.equal(held.body.toString(), 'x');
  const endless = await request('POST', '/ai/messages', { stopAfterBytes: 9 * 3 });
  assert.equal(endless.ended, false);
  assert.ok(endless.body.length >= 9 * 3);
  const recorded = await control('GET', '/wait?closed=2&timeoutMs=10000');
  assert.equal(recorded.length, 2);
  assert.ok(recorded.every((r) => r.clientClosed && r.finished));
});

test('answers unscripted paths by the family defaults', async () => {
  await control('POST', '/reset');
  const ai = await request('POST', '/ai/messages', { body: '{}' });
  assert.equal(ai.status, 200);
  assert.match(ai.body.toString(), /message_stop/);
  const other = await request('GET', '/nothing');
  assert.equal(other.status, 404);
});

test('tunnels a CONNECT on the control port to the HTTPS port and records it', async () => {
  await control('POST', '/reset');
  const socket = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: service.controlPort, method: 'CONNECT', path: 'api.velun.app:443' });
    req.on('connect', (res, s) => (res.statusCode === 200 ? resolve(s) : reject(new Error(String(res.statusCode)))));
    req.on('error', reject);
    req.end();
  });
  const res = await new Promise((resolve, reject) => {
    const req = https.request({
      createConnection: () => require('node:tls').connect({ socket, servername: 'api.velun.app', ca: service.ca }),
      method: 'GET', path: '/through', headers: { Host: 'api.velun.app' },
    }, resolve);
    req.on('error', reject);
    req.end();
  });
  assert.equal(res.statusCode, 404);
  res.resume();
  socket.destroy();
  const tunnels = await control('GET', '/tunnels');
  assert.deepEqual(tunnels.map((t) => t.target), ['api.velun.app:443']);
});

test('the program prints its ports, holds the test session, and stops when its standard input closes', async () => {
  const childDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-test-service-'));
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--dir', childDir, '--exit-with-stdin'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
  });
  const ready = JSON.parse(line);
  assert.ok(ready.httpsPort > 0 && ready.controlPort > 0);
  assert.ok(fs.existsSync(ready.caFile));
  // The window tests' page scripts sign in with the token "tok".
  const api = apiClient({ httpsPort: ready.httpsPort, ca: fs.readFileSync(ready.caFile) }, 'tok');
  assert.equal((await api('GET', '/me')).body.email, 'test@velun.test');
  const keys = await api('GET', '/account/keys');
  assert.deepEqual([keys.status, keys.body], [404, { error: 'not_found' }]);
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  child.stdin.end();
  assert.equal(await exited, 0);
  fs.rmSync(childDir, { recursive: true, force: true });
});
