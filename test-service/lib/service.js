'use strict';
// The stand-in itself: an HTTPS port on 127.0.0.1 that answers as scripted
// (or by the route families' defaults) and records every request, and a
// plain-HTTP control port on 127.0.0.1 for the tests:
//
//   POST   /scripts   body: a script (lib/scripts.js)  -> {"id": n}
//   DELETE /scripts   forget every script
//   GET    /requests  every recorded request, oldest first (?path=/x filters
//                     on the path without query)
//   DELETE /requests  forget the recorded requests
//   POST   /reset     both of the above
//   GET    /health    {"ok": true}
//   GET    /tunnels   every CONNECT the control port served as a proxy:
//                     [{target: "host:port", headers: [[name, value], ...]}]
//
// The control port is also an HTTP proxy for HTTPS: a CONNECT to any target
// is tunnelled to the stand-in's own HTTPS port, so that a client's proxy
// settings can be tested without any other machine.
//
// A recorded request: {seq, connection, method, path, pathname, host,
// headers: [[name, value], ...] as received (case and order kept),
// bodyBase64, bodySize, clientClosed}. clientClosed turns true when the
// client dropped the connection before the reply was finished.
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const { makeCertificates } = require('./certs');
const { sendReply } = require('./reply');
const { ScriptTable } = require('./scripts');
const { defaultReply, intercept } = require('../routes');

const DEFAULT_NAMES = ['api.velun.app', 'localhost', '127.0.0.1'];

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// Keeps every open socket so that closing the stand-in also ends held and
// never-ending replies.
function trackSockets(server, sockets, onConnection) {
  server.on(server instanceof https.Server ? 'secureConnection' : 'connection', (socket) => {
    sockets.add(socket);
    if (onConnection) onConnection(socket);
    socket.on('close', () => sockets.delete(socket));
  });
}

async function start({ dir, names = DEFAULT_NAMES }) {
  const tls = makeCertificates(dir, names);
  const scripts = new ScriptTable();
  let requests = [];
  let tunnels = [];
  let seq = 0;
  let connections = 0;
  const sockets = new Set();

  const service = https.createServer({ cert: tls.cert, key: tls.key, keepAliveTimeout: 120000 },
    async (req, res) => {
      const url = new URL(req.url, 'https://placeholder');
      const record = {
        seq: ++seq,
        connection: req.socket.velunConnection,
        method: req.method,
        path: req.url,
        pathname: url.pathname,
        host: (req.headers.host || '').replace(/:\d+$/, ''),
        headers: pairs(req.rawHeaders),
        bodyBase64: '',
        bodySize: 0,
        clientClosed: false,
      };
      requests.push(record);
      res.on('close', () => {
        if (!res.writableFinished) record.clientClosed = true;
      });
      try {
        const served = intercept(req, res, record);
        if (served && (await served)) return;
        const body = await readBody(req);
        record.bodyBase64 = body.toString('base64');
        record.bodySize = body.length;
        const reply = scripts.take(record.method, record.pathname, record.host) || defaultReply(record);
        await sendReply(req, res, reply);
      } catch (err) {
        if (!res.headersSent) json(res, 500, { error: String(err && err.message) });
        else res.destroy();
      }
    });
  service.headersTimeout = 0;
  service.requestTimeout = 0;
  trackSockets(service, sockets, (socket) => { socket.velunConnection = ++connections; });

  const control = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://placeholder');
      const route = `${req.method} ${url.pathname}`;
      if (route === 'POST /scripts') {
        const body = await readBody(req);
        return json(res, 200, { id: scripts.add(JSON.parse(body.toString('utf8'))) });
      }
      if (route === 'DELETE /scripts') {
        scripts.clear();
        return json(res, 200, {});
      }
      if (route === 'GET /requests') {
        const only = url.searchParams.get('path');
        return json(res, 200, only === null ? requests : requests.filter((r) => r.pathname === only));
      }
      if (route === 'DELETE /requests') {
        requests = [];
        return json(res, 200, {});
      }
      if (route === 'POST /reset') {
        scripts.clear();
        requests = [];
        tunnels = [];
        return json(res, 200, {});
      }
      if (route === 'GET /tunnels') return json(res, 200, tunnels);
      if (route === 'GET /health') return json(res, 200, { ok: true });
      return json(res, 404, { error: 'unknown control route' });
    } catch (err) {
      return json(res, 400, { error: String(err && err.message) });
    }
  });
  trackSockets(control, sockets);
  control.on('connect', (req, clientSocket, head) => {
    tunnels.push({ target: req.url, headers: pairs(req.rawHeaders) });
    const upstream = net.connect(service.address().port, '127.0.0.1', () => {
      clientSocket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(clientSocket);
      clientSocket.pipe(upstream);
    });
    sockets.add(upstream);
    upstream.on('close', () => sockets.delete(upstream));
    upstream.on('error', () => clientSocket.destroy());
    clientSocket.on('error', () => upstream.destroy());
  });

  const httpsPort = await listen(service);
  const controlPort = await listen(control);

  function close() {
    for (const socket of sockets) socket.destroy();
    return Promise.all([service, control].map((s) => new Promise((resolve) => s.close(() => resolve()))));
  }

  return { httpsPort, controlPort, caFile: tls.caFile, ca: tls.ca, close };
}

module.exports = { start };
