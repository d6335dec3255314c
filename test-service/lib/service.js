'use strict';
// The service itself: an HTTPS port on 127.0.0.1 and a plain-HTTP control
// port on 127.0.0.1 for the tests (its routes: lib/control.js).
//
// A request to the HTTPS port is recorded, then, in this order: a fault rule
// that matches it applies (lib/faults.js); object storage serves its own
// requests (routes/storage.js); a scripted reply that matches is sent
// (lib/scripts.js); the cloud API answers its routes from the state in memory
// (routes/api.js); the other families answer the rest (routes/index.js).
//
// A recorded request: {seq, connection, method, path, pathname, host,
// headers: [[name, value], ...] as received (case and order kept),
// bodyBase64, bodySize, clientClosed, finished}. clientClosed turns true when
// the client dropped the connection before the reply was finished; finished
// turns true when the exchange is over either way.
//
// The control port is also an HTTP proxy for HTTPS: a CONNECT to any target
// is tunnelled to the service's own HTTPS port, so that a client's proxy
// settings can be tested without any other machine.
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const { makeCertificates } = require('./certs');
const { createClock } = require('./clock');
const { control, json } = require('./control');
const { Conditions } = require('./conditions');
const { FaultTable, applyFault } = require('./faults');
const { ObjectStore } = require('./objects');
const { sendReply } = require('./reply');
const { ScriptTable } = require('./scripts');
const { createFamilies } = require('../routes');
const api = require('../routes/api');
const { createStorage, PREFIX } = require('../routes/storage');
const { CloudState } = require('../cloud/state');
const { seed } = require('../cloud/seed');

// The names the throw-away certificate covers: the service, the update host
// (its check and archives are scripted replies) and the loopback names.
const DEFAULT_NAMES = ['api.velun.app', 'updates.velun.app', 'localhost', '127.0.0.1'];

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

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

// Keeps every open socket so that closing the service also ends held and
// never-ending replies.
function trackSockets(server, sockets, onConnection) {
  server.on(server instanceof https.Server ? 'secureConnection' : 'connection', (socket) => {
    sockets.add(socket);
    if (onConnection) onConnection(socket);
    socket.on('close', () => sockets.delete(socket));
  });
}

const isStorage = (pathname) => pathname.startsWith(PREFIX) || pathname.startsWith('/objects/');

function jsonReply({ status, body }) {
  const reply = { status, headers: [['Content-Type', 'application/json']] };
  if (body !== undefined) reply.body = JSON.stringify(body);
  return reply;
}

// What a fault rule's status looks like: storage's XML error, or the API's
// {"error": code}.
function faultAnswer(storage, pathname, res) {
  return (rule) => {
    const extra = rule.retryAfter === undefined ? [] : [['Retry-After', String(rule.retryAfter)]];
    if (isStorage(pathname)) return storage.sendXml(res, rule.status, rule.code, '', extra);
    const body = JSON.stringify(rule.code === undefined ? {} : { error: rule.code });
    res.writeHead(rule.status, [['Content-Type', 'application/json'], ['Content-Length', String(Buffer.byteLength(body))],
      ...extra].flat());
    return res.end(body);
  };
}

// initialSeed: what the cloud holds after the start and after every reset.
// log: a function given one line per API request, or none.
// tls: certificates made before ({caFile, ca, cert, key}, lib/certs.js), so
// that services started from one process share one CA; made in dir when
// absent.
async function start({ dir, names = DEFAULT_NAMES, initialSeed = {}, httpsPort = 0, controlPort = 0, log = null,
  tls: given = null }) {
  const tls = given || makeCertificates(dir, names);
  const clock = createClock();
  const objects = new ObjectStore(dir);
  const storage = createStorage({ clock, objects });
  const fileObjects = new Map();
  const families = createFamilies(storage, fileObjects);
  const cloud = new CloudState({ clock, storage });
  const service = {
    scripts: new ScriptTable(),
    faults: new FaultTable(),
    requests: [],
    tunnels: [],
    stats: { inFlight: 0, peak: 0 },
    // Told of every change to the recorded requests and the storage figures,
    // so that a test can wait for one instead of polling (GET /wait).
    conditions: new Conditions(),
    fileObjects,
    clock,
    cloud,
    seed: (seedBody) => seed(cloud, storage, seedBody),
    async reset(seedBody) {
      service.faults.clear({ drop: true });
      service.scripts.clear();
      service.requests.length = 0;
      service.tunnels.length = 0;
      service.stats.peak = service.stats.inFlight;
      service.conditions.changed();
      objects.clear();
      fileObjects.clear();
      cloud.clear();
      clock.reset();
      return service.seed(seedBody ?? initialSeed);
    },
    snapshot: () => ({ ...cloud.snapshot(), objects: objects.list(), storage: service.stats }),
  };
  let seq = 0;
  let connections = 0;
  const sockets = new Set();

  async function serve(req, res, record, url) {
    let options = {};
    const rule = service.faults.take(req.method, url.pathname, url.searchParams);
    if (rule) {
      const outcome = await applyFault(service.faults, rule, req, res, faultAnswer(storage, url.pathname, res));
      if (outcome === 'served') return;
      options = outcome;
    }
    const served = families.intercept(req, res, record, options);
    if (served && (await served)) return;
    const body = await readBody(req);
    record.bodyBase64 = body.toString('base64');
    record.bodySize = body.length;
    let reply = service.scripts.take(record.method, record.pathname, record.host);
    if (!reply) {
      const answer = await api.handle({ state: cloud, storage }, {
        method: req.method,
        pathname: url.pathname,
        query: url.searchParams,
        headers: req.headers,
        body,
        origin: `https://${req.headers.host || `127.0.0.1:${req.socket.localPort}`}`,
      });
      if (answer && log) log(`${req.method} ${req.url} ${answer.status}`);
      if (answer) reply = jsonReply(answer);
    }
    if (options.dropAfter) {
      res.socket.destroy();
      return;
    }
    await sendReply(req, res, reply || families.defaultReply(record));
  }

  const server = https.createServer({ cert: tls.cert, key: tls.key, keepAliveTimeout: 120000 },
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
        finished: false,
      };
      service.requests.push(record);
      if (isStorage(url.pathname)) {
        service.stats.inFlight += 1;
        service.stats.peak = Math.max(service.stats.peak, service.stats.inFlight);
      }
      service.conditions.changed();
      res.on('close', () => {
        if (!res.writableFinished) record.clientClosed = true;
        if (isStorage(url.pathname)) service.stats.inFlight -= 1;
        record.finished = true;
        service.conditions.changed();
      });
      try {
        await serve(req, res, record, url);
      } catch (err) {
        if (log) log(`${req.method} ${req.url} failed: ${err && err.stack}`);
        if (!res.headersSent) json(res, 500, { error: 'internal' });
        else res.destroy();
      }
    });
  server.headersTimeout = 0;
  server.requestTimeout = 0;
  trackSockets(server, sockets, (socket) => { socket.velunConnection = ++connections; });

  const controlServer = http.createServer(async (req, res) => {
    try {
      await control(service, req, res, await readBody(req));
    } catch (err) {
      json(res, 400, { error: String(err && err.message) });
    }
  });
  trackSockets(controlServer, sockets);
  controlServer.on('connect', (req, clientSocket, head) => {
    service.tunnels.push({ target: req.url, headers: pairs(req.rawHeaders) });
    const upstream = net.connect(server.address().port, '127.0.0.1', () => {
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

  const seeded = await service.seed(initialSeed);
  const boundHttps = await listen(server, httpsPort);
  const boundControl = await listen(controlServer, controlPort);

  function close() {
    service.faults.clear({ drop: true });
    service.conditions.clear();
    for (const socket of sockets) socket.destroy();
    return Promise.all([server, controlServer].map((s) => new Promise((resolve) => s.close(() => resolve()))));
  }

  return {
    httpsPort: boundHttps, controlPort: boundControl, caFile: tls.caFile, ca: tls.ca, seeded, close,
  };
}

module.exports = { start, DEFAULT_NAMES };
