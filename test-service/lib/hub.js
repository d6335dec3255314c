'use strict';
// The hub: one process that hands out services, each with its own state,
// HTTPS port and control port, all signed by one CA made once. A test run
// starts one hub (a ctest fixture) and every test asks it for a service of
// its own, so tests running at the same time never see each other's state
// and no test pays for starting node or making certificates.
//
// Its port (plain HTTP on 127.0.0.1, JSON out):
//
//   POST   /services       a new service in its start state
//                          -> {"id": n, "httpsPort": n, "controlPort": n, "caFile"}
//   DELETE /services/<id>  stops that service (its held requests end) -> {}
//   GET    /health         {"ok": true, "services": n}
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { makeCertificates } = require('./certs');
const { json } = require('./control');
const { start, DEFAULT_NAMES } = require('./service');

async function startHub({ dir, names = DEFAULT_NAMES, initialSeed, port = 0 }) {
  const tls = makeCertificates(dir, names);
  const services = new Map();
  let next = 0;

  async function open() {
    const id = ++next;
    const service = await start({ dir: path.join(dir, `service-${id}`), names, initialSeed, tls });
    services.set(id, service);
    return { id, httpsPort: service.httpsPort, controlPort: service.controlPort, caFile: tls.caFile };
  }

  async function route(req, res) {
    const url = new URL(req.url, 'http://placeholder');
    const one = /^\/services\/(\d+)$/.exec(url.pathname);
    if (req.method === 'POST' && url.pathname === '/services') return json(res, 200, await open());
    if (req.method === 'DELETE' && one) {
      const service = services.get(Number(one[1]));
      if (!service) return json(res, 404, { error: 'unknown service' });
      services.delete(Number(one[1]));
      await service.close();
      fs.rmSync(path.join(dir, `service-${one[1]}`), { recursive: true, force: true });
      return json(res, 200, {});
    }
    if (req.method === 'GET' && url.pathname === '/health') return json(res, 200, { ok: true, services: services.size });
    return json(res, 404, { error: 'unknown hub route' });
  }

  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => route(req, res).catch((err) => json(res, 400, { error: String(err && err.message) })));
  });
  const bound = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });

  async function close() {
    await Promise.all([...services.values()].map((s) => s.close()));
    services.clear();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(() => resolve()));
  }

  return { hubPort: bound, caFile: tls.caFile, close };
}

module.exports = { startHub };
