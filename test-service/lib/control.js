'use strict';
// The control port's routes (plain HTTP on 127.0.0.1, JSON in and out; a
// refused request answers 400 {"error": text}):
//
//   POST   /scripts        a script (lib/scripts.js)         -> {"id": n}
//   DELETE /scripts        forget every script
//   GET    /requests       every recorded request, oldest first (?path=/x
//                          filters on the path without query)
//   DELETE /requests       forget the recorded requests
//   GET    /tunnels        every CONNECT the control port served as a proxy
//   GET    /health         {"ok": true}
//
//   POST   /reset          back to the start: scripts, requests, tunnels,
//                          fault rules (held requests are dropped), stored
//                          objects, settings, the clock and the cloud's state,
//                          which is then seeded with the body (cloud/seed.js)
//                          or, without one, with the start's own seed
//                          -> the seed's answer
//   POST   /seed           adds accounts with their trees -> the seed's answer
//   POST   /sessions/revoke {"token"}: ends that session as a sign-out on
//                          another device would           -> {"revoked": bool}
//   POST   /passkey-requests/<id>/verify  plays the browser confirming an
//                          access-key request: {"code": the one-time code
//                          of its "velun:" link}, or 409 when the request is
//                          not pending
//   POST   /inbox/rotate   {"email"}: gives that account's inbox a new
//                          address, as another device would -> the inbox
//   POST   /inbox/folder-level {"email", "privacyLevel"}: sets the level of
//                          the inbox's folder (else of the top-level
//                          "Skrzynka", made when missing)
//                          -> {"folderId", "privacyLevel"}
//   GET    /state          the cloud's whole state, the stored objects and the
//                          storage figures
//   GET    /settings       {partSize, presignLifetimeSeconds,
//                           leaseWindowSeconds, versionPageSize, shareHost,
//                           shareLinkFault}
//   POST   /settings       some of them -> all of them
//   POST   /clock          {"advanceMs": n}: moves the service's clock forward
//                          -> {"now": ms, "offsetMs": n}
//   POST   /faults         a fault rule (lib/faults.js)        -> {"id": n}
//   GET    /faults         every rule with its counts {applied, held, retired}
//   DELETE /faults         forget every rule; held requests go on
//   POST   /faults/<id>/release  {"count"?: n}: lets held requests go on
//                          (all without count)              -> {"released": n}
//   GET    /faults/<id>/wait?held=n&applied=n&timeoutMs=n
//                          answers the rule once it holds n requests and has
//                          applied n times (408 when timeoutMs, default
//                          30000, passes first)
//   GET    /wait?path=/x&count=n&closed=n&inFlight=n&timeoutMs=n
//                          answers the recorded requests on path (all paths
//                          without path) once at least count were received,
//                          at least closed of them were dropped by the client
//                          (clientClosed) and at least inFlight are still
//                          being served; 408 with what was seen when
//                          timeoutMs (default 30000) passes first
//   POST   /wait-files     {"match": {...}, "current": {...}, "timeoutMs"?: n}
//                          answers the files (as GET /state shows them, each
//                          with its "current" version record) whose fields
//                          equal every field of match and whose current
//                          version's fields equal every field of current,
//                          once at least one does; 408 with every file when
//                          timeoutMs (default 30000) passes first
//   POST   /wait-folders   {"match": {...}, "timeoutMs"?: n}: the same for
//                          folders (as GET /state shows them)
//   POST   /file-objects   {name, path}: GET /file-objects/<name> serves that
//                          file (routes/file_objects.js)
//   GET    /storage/stats  {"inFlight": n, "peak": n}: object storage
//                          requests being served now and at most at once
//   DELETE /storage/stats  starts the peak again from what is in flight now

const security = require('../cloud/security');
const inbox = require('../cloud/inbox');

const SETTING_RULES = {
  partSize: (v) => Number.isSafeInteger(v) && v >= 1,
  presignLifetimeSeconds: (v) => Number.isSafeInteger(v),
  leaseWindowSeconds: (v) => Number.isSafeInteger(v) && v >= 1,
  versionPageSize: (v) => Number.isSafeInteger(v) && v >= 1 && v <= 100,
  shareHost: (v) => typeof v === 'string' && /^[a-z0-9.-]+$/.test(v),
  shareLinkFault: (v) => ['', 'query', 'host', 'port', 'userinfo', 'path'].includes(v),
};

function changeSettings(settings, changes) {
  for (const [key, value] of Object.entries(changes || {})) {
    if (!SETTING_RULES[key]) throw new Error(`unknown setting ${key}`);
    if (!SETTING_RULES[key](value)) throw new Error(`invalid value for ${key}`);
  }
  Object.assign(settings, changes);
  return settings;
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// The condition of GET /wait: null until it holds, then the requests seen.
function requestCondition(service, url) {
  const only = url.searchParams.get('path');
  const want = (name) => Number(url.searchParams.get(name) ?? 0);
  const count = want('count');
  const closed = want('closed');
  const inFlight = want('inFlight');
  for (const [name, value] of [['count', count], ['closed', closed], ['inFlight', inFlight]]) {
    if (!Number.isSafeInteger(value) || value < 0) throw new Error(`${name} is a whole number of at least 0`);
  }
  const seen = () => (only === null ? service.requests : service.requests.filter((r) => r.pathname === only));
  const holds = () => {
    const requests = seen();
    return requests.length >= count && requests.filter((r) => r.clientClosed).length >= closed
      && requests.filter((r) => !r.finished).length >= inFlight ? requests : null;
  };
  return { holds, seen };
}

// The condition of POST /wait-files and /wait-folders: null until a record
// matches, then the matching records.
function recordCondition(service, kind, wanted) {
  const { match = {}, current = {} } = wanted || {};
  if (typeof match !== 'object' || typeof current !== 'object' || match === null || current === null) {
    throw new Error('match and current are objects of fields');
  }
  const fits = (record, fields) => record != null && Object.entries(fields).every(([key, value]) => record[key] === value);
  const records = () => {
    const state = service.snapshot();
    if (kind === 'folders') return state.folders;
    const versions = new Map(state.versions.map((v) => [v.id, v]));
    return state.files.map((file) => ({ ...file, current: versions.get(file.currentVersionId) ?? null }));
  };
  const holds = () => {
    const found = records().filter((record) => fits(record, match) && (kind === 'folders' || fits(record.current, current)));
    return found.length > 0 ? found : null;
  };
  return { holds, records };
}

const parse = (body) => (body.length === 0 ? undefined : JSON.parse(body.toString('utf8')));

// service: the running service's parts (lib/service.js).
async function control(service, req, res, body) {
  const url = new URL(req.url, 'http://placeholder');
  const route = `${req.method} ${url.pathname}`;
  const fault = /^\/faults\/(\d+)\/(release|wait)$/.exec(url.pathname);
  if (route === 'POST /scripts') return json(res, 200, { id: service.scripts.add(parse(body)) });
  if (route === 'DELETE /scripts') {
    service.scripts.clear();
    return json(res, 200, {});
  }
  if (route === 'GET /requests') {
    const only = url.searchParams.get('path');
    return json(res, 200, only === null ? service.requests : service.requests.filter((r) => r.pathname === only));
  }
  if (route === 'DELETE /requests') {
    service.requests.length = 0;
    return json(res, 200, {});
  }
  if (route === 'GET /tunnels') return json(res, 200, service.tunnels);
  if (route === 'GET /health') return json(res, 200, { ok: true });
  if (route === 'POST /reset') return json(res, 200, await service.reset(parse(body)));
  if (route === 'POST /seed') return json(res, 200, await service.seed(parse(body)));
  if (route === 'POST /sessions/revoke') {
    const { token } = parse(body) || {};
    if (typeof token !== 'string') throw new Error('token is the session token to end');
    return json(res, 200, { revoked: service.cloud.sessions.delete(token) });
  }
  const verify = /^POST \/passkey-requests\/([^/]+)\/verify$/.exec(route);
  if (verify) {
    const code = security.verifyPasskeyInBrowser(service.cloud, verify[1]);
    return code === null ? json(res, 409, { error: 'not pending' }) : json(res, 200, { code });
  }
  if (route === 'POST /inbox/rotate') {
    return json(res, 200, inbox.rotateElsewhere(service.cloud, (parse(body) || {}).email));
  }
  if (route === 'POST /inbox/folder-level') {
    const { email, privacyLevel } = parse(body) || {};
    return json(res, 200, inbox.setFolderLevel(service.cloud, email, privacyLevel));
  }
  if (route === 'GET /state') return json(res, 200, service.snapshot());
  if (route === 'GET /settings') return json(res, 200, service.cloud.settings);
  if (route === 'POST /settings') return json(res, 200, changeSettings(service.cloud.settings, parse(body)));
  if (route === 'POST /clock') {
    const { advanceMs } = parse(body) || {};
    if (!Number.isSafeInteger(advanceMs) || advanceMs < 0) throw new Error('advanceMs is a whole number of at least 0');
    service.clock.advance(advanceMs);
    return json(res, 200, { now: service.clock.now(), offsetMs: service.clock.offset() });
  }
  if (route === 'POST /faults') return json(res, 200, { id: service.faults.add(parse(body)) });
  if (route === 'GET /faults') return json(res, 200, service.faults.list());
  if (route === 'DELETE /faults') {
    service.faults.clear();
    return json(res, 200, {});
  }
  if (fault && req.method === 'POST' && fault[2] === 'release') {
    const released = service.faults.release(Number(fault[1]), (parse(body) || {}).count);
    return released === null ? json(res, 404, { error: 'unknown fault rule' }) : json(res, 200, { released });
  }
  if (fault && req.method === 'GET' && fault[2] === 'wait') {
    const want = (name) => Number(url.searchParams.get(name) ?? 0);
    const rule = await service.faults.wait(Number(fault[1]), { held: want('held'), applied: want('applied') },
      Number(url.searchParams.get('timeoutMs') ?? 30000));
    return rule ? json(res, 200, rule) : json(res, 408, { error: 'timed out' });
  }
  if (route === 'GET /wait') {
    const condition = requestCondition(service, url);
    const met = await service.conditions.until(condition.holds, Number(url.searchParams.get('timeoutMs') ?? 30000));
    return met ? json(res, 200, met) : json(res, 408, { error: 'timed out', seen: condition.seen() });
  }
  if (route === 'POST /wait-files' || route === 'POST /wait-folders') {
    const wanted = parse(body);
    const kind = route === 'POST /wait-files' ? 'files' : 'folders';
    const condition = recordCondition(service, kind, wanted);
    const met = await service.conditions.until(condition.holds, Number(wanted?.timeoutMs ?? 30000));
    return met ? json(res, 200, met) : json(res, 408, { error: 'timed out', [kind]: condition.records() });
  }
  if (route === 'POST /file-objects') {
    const { name, path } = parse(body) || {};
    if (typeof name !== 'string' || typeof path !== 'string' || !path.startsWith('/')) {
      throw new Error('a file object needs a name and an absolute path');
    }
    service.fileObjects.set(name, path);
    return json(res, 200, {});
  }
  if (route === 'GET /storage/stats') return json(res, 200, service.stats);
  if (route === 'DELETE /storage/stats') {
    service.stats.peak = service.stats.inFlight;
    return json(res, 200, service.stats);
  }
  return json(res, 404, { error: 'unknown control route' });
}

module.exports = { control, json };
