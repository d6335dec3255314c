'use strict';
// What the service's own tests share: a service started in a temporary
// folder, requests over TLS to the service host name (verified against the
// throw-away CA), the control port, and a client of the cloud API.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { after, before, beforeEach } = require('node:test');
const { start } = require('../lib/service');

// Starts a service for one test file; stop() ends it and removes its folder.
async function startService(options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velun-test-service-'));
  const service = await start({ dir, ...options });
  service.stop = async () => {
    await service.close();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return service;
}

// One request; collects the body pieces as they arrive. stopAfterBytes
// gives up (and closes the connection) once that many bytes of the body
// arrived; a connection the service drops ends the request with ended
// false. url: a path on the service or an absolute URL of it (as presigned).
function request(service, method, url, { headers = {}, body, stopAfterBytes } = {}) {
  const target = new URL(url, 'https://api.velun.app');
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port: service.httpsPort, servername: 'api.velun.app', ca: service.ca,
      method, path: target.pathname + target.search, headers: { Host: 'api.velun.app', ...headers }, agent: false,
    }, (res) => {
      const pieces = [];
      let received = 0;
      let done = false;
      const finish = (ended) => {
        if (done) return;
        done = true;
        const bytes = Buffer.concat(pieces);
        resolve({
          status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, pieces, body: bytes, ended,
        });
      };
      res.on('data', (d) => {
        pieces.push(d);
        received += d.length;
        if (stopAfterBytes !== undefined && received >= stopAfterBytes) {
          finish(false);
          req.destroy();
        }
      });
      res.on('end', () => finish(true));
      res.on('close', () => finish(false));
      res.on('error', () => finish(false));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function control(service, method, route, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: service.controlPort, method, path: route }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const value = JSON.parse(Buffer.concat(parts).toString('utf8'));
        if (res.statusCode !== 200) reject(Object.assign(new Error(value.error), { status: res.statusCode }));
        else resolve(value);
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// A client of the cloud API signed in with token: call(method, path, body)
// resolves {status, body (parsed JSON, or null when empty), headers}.
function apiClient(service, token) {
  return async (method, route, body, headers = {}) => {
    const sent = { ...headers };
    if (token) sent.Authorization = `Bearer ${token}`;
    if (body !== undefined) sent['Content-Type'] = 'application/json';
    const res = await request(service, method, route, { headers: sent, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = res.body.toString('utf8');
    return { status: res.status, body: text ? JSON.parse(text) : null, headers: res.headers };
  };
}

// Sends bytes to a presigned URL the way the native upload does.
async function put(service, url, bytes, headers = {}) {
  const res = await request(service, 'PUT', url, { headers: { 'Content-Length': String(bytes.length), ...headers }, body: bytes });
  return { status: res.status, etag: res.headers.etag, body: res.body.toString('utf8') };
}

// Asserts an API answer's status (and error code), showing the answer when not.
function expectAnswer(answer, status, code) {
  assert.equal(answer.status, status, JSON.stringify(answer.body));
  if (code !== undefined) assert.deepEqual(answer.body, { error: code });
  return answer.body;
}

// One service for a test file, reset to `seed` before each test. Its fields
// fill in as the hooks run: service, api (signed in with the token of the
// seed's first account), seeded (that account as the seed answered).
function serviceFixture(seed, startOptions = {}) {
  const fixture = {};
  before(async () => {
    fixture.service = await startService(startOptions);
    fixture.api = apiClient(fixture.service, seed.accounts[0].token);
  });
  after(() => fixture.service.stop());
  beforeEach(async () => {
    [fixture.seeded] = (await control(fixture.service, 'POST', '/reset', seed)).accounts;
  });
  return fixture;
}

module.exports = { startService, serviceFixture, request, control, apiClient, put, expectAnswer };
