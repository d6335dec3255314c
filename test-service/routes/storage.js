'use strict';
// Presigned object storage. Unlike the other families it takes its requests
// before their bodies are read (intercept), so that it can stall, reset or
// pace the reading of an upload.
//
//   POST /storage/presign  {key, partNumber?, uploadId?, headers?: {name: value},
//                           expiresIn?: seconds (default 3600; <= 0 is already
//                           expired), fault?: {...}}
//                          -> {url, headers}: a URL for one PUT on the host
//                          and port the presign request reached
//   PUT  /storage/o/<key>[?partNumber=n&uploadId=u]&X-Velun-...
//
// A PUT is refused with 403 and an XML error unless its signature matches,
// it has not expired, and every signed header is present with its signed
// value. With If-None-Match: * an existing object gives 412. Accepted PUTs
// answer 200 with a quoted MD5 ETag. The recorded request gets bodySize,
// bodySha256, and bodyBase64 for bodies up to 1 MiB.
//
// A fault (signed into the URL) changes one PUT:
//   stallAfterBytes  n: stop reading the body after n bytes, for good, or
//   stallForMs       for this long, then read and drop the rest without replying
//                    (so that a client that went away is seen: clientClosed)
//   resetAfterBytes  n: drop the connection after n bytes
//   replyDelayMs     wait this long after the last byte before replying
//   status, code, message, retryAfter: answer this status with an XML error
//                    document (code omitted: no <Code>), Retry-After when given
//   location         sent with the status (for 3xx)
//   noEtag           accept without an ETag
//   etag             send this ETag text instead
const crypto = require('node:crypto');

const SECRET = 'velun-test-storage-secret';
const PREFIX = '/storage/o/';
const objects = new Map();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function canonical(method, pathname, params, signedHeaders) {
  const query = [...params].filter(([k]) => k !== 'X-Velun-Signature')
    .map(([k, v]) => `${k}=${v}`).sort().join('&');
  const headers = Object.keys(signedHeaders).sort().map((n) => `${n}:${signedHeaders[n]}`).join('\n');
  return `${method}\n${pathname}\n${query}\n${headers}`;
}

const sign = (text) => crypto.createHmac('sha256', SECRET).update(text).digest('hex');

function xmlError(code, message) {
  const codePart = code === undefined ? '' : `<Code>${code}</Code>`;
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error>${codePart}<Message>${message || ''}</Message></Error>`;
}

function sendXml(res, status, code, message, extra = []) {
  const body = xmlError(code, message);
  const headers = [['Content-Type', 'application/xml'], ['Content-Length', String(Buffer.byteLength(body))], ...extra];
  res.writeHead(status, headers.flat());
  res.end(body);
}

function readAll(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

async function presign(req, res) {
  const args = JSON.parse((await readAll(req)).toString('utf8'));
  const headers = {};
  for (const [name, value] of Object.entries(args.headers || {})) headers[name.toLowerCase()] = value;
  const params = new URLSearchParams();
  if (args.partNumber !== undefined) params.set('partNumber', String(args.partNumber));
  if (args.uploadId !== undefined) params.set('uploadId', String(args.uploadId));
  const expires = Math.floor(Date.now() / 1000) + (args.expiresIn ?? 3600);
  params.set('X-Velun-Expires', String(expires));
  params.set('X-Velun-SignedHeaders', Object.keys(headers).sort().join(';'));
  if (args.fault) params.set('X-Velun-Fault', Buffer.from(JSON.stringify(args.fault)).toString('base64url'));
  const pathname = PREFIX + encodeURIComponent(args.key);
  params.set('X-Velun-Signature', sign(canonical('PUT', pathname, params, headers)));
  const host = req.headers.host || `127.0.0.1:${req.socket.localPort}`;
  const text = JSON.stringify({ url: `https://${host}${pathname}?${params}`, headers: args.headers || {} });
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// Why the request is refused, or null.
function refusal(req, url) {
  const params = url.searchParams;
  const names = (params.get('X-Velun-SignedHeaders') || '').split(';').filter(Boolean);
  const signed = {};
  for (const name of names) {
    const value = req.headers[name];
    if (value === undefined) return ['SignatureDoesNotMatch', `missing signed header ${name}`];
    signed[name] = value;
  }
  const expected = sign(canonical('PUT', url.pathname, params, signed));
  const given = params.get('X-Velun-Signature') || '';
  if (given.length !== expected.length || !crypto.timingSafeEqual(Buffer.from(given), Buffer.from(expected))) {
    return ['SignatureDoesNotMatch', 'The request signature does not match'];
  }
  if (Number(params.get('X-Velun-Expires')) * 1000 < Date.now()) return ['AccessDenied', 'Request has expired'];
  return null;
}

// Reads the body under the fault's rules; null when the connection was
// dropped or the reading stalled for good.
function receive(req, record, fault) {
  return new Promise((resolve) => {
    const hash = crypto.createHash('sha256');
    const md5 = crypto.createHash('md5');
    const kept = [];
    let size = 0;
    let stopped = false;
    req.on('data', (d) => {
      if (stopped) return;
      let piece = d;
      const limit = fault.stallAfterBytes ?? fault.resetAfterBytes;
      if (limit !== undefined && size + piece.length >= limit) piece = piece.subarray(0, limit - size);
      size += piece.length;
      record.bodySize = size;
      hash.update(piece);
      md5.update(piece);
      if (size <= (1 << 20)) kept.push(piece);
      if (limit !== undefined && size >= limit) {
        stopped = true;
        if (fault.resetAfterBytes !== undefined) req.socket.destroy();
        else {
          req.pause();
          if (fault.stallForMs !== undefined) setTimeout(() => req.resume(), fault.stallForMs);
        }
        resolve(null);
      }
    });
    req.on('end', () => {
      if (stopped) return;
      record.bodySha256 = hash.digest('hex');
      if (size <= (1 << 20)) record.bodyBase64 = Buffer.concat(kept).toString('base64');
      resolve({ size, md5: md5.digest('hex') });
    });
    req.on('error', () => resolve(null));
    req.on('close', () => resolve(null));
  });
}

async function put(req, res, record, url) {
  const refused = refusal(req, url);
  if (refused) {
    req.resume();
    return sendXml(res, 403, refused[0], refused[1]);
  }
  const faultText = url.searchParams.get('X-Velun-Fault');
  const fault = faultText ? JSON.parse(Buffer.from(faultText, 'base64url').toString('utf8')) : {};
  const body = await receive(req, record, fault);
  if (!body) return undefined;
  if (fault.replyDelayMs) await sleep(fault.replyDelayMs);
  if (res.destroyed) return undefined;
  if (fault.status) {
    const extra = [];
    if (fault.retryAfter !== undefined) extra.push(['Retry-After', fault.retryAfter]);
    if (fault.location !== undefined) extra.push(['Location', fault.location]);
    return sendXml(res, fault.status, fault.code, fault.message, extra);
  }
  const params = url.searchParams;
  const id = params.has('partNumber') ? `${url.pathname}#${params.get('uploadId')}#${params.get('partNumber')}` : url.pathname;
  if (req.headers['if-none-match'] === '*' && objects.has(id)) {
    return sendXml(res, 412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
  }
  const etag = `"${body.md5}"`;
  objects.set(id, { etag, size: body.size });
  const headers = [['Content-Length', '0']];
  if (!fault.noEtag) headers.push(['ETag', fault.etag ?? etag]);
  res.writeHead(200, headers.flat());
  return res.end();
}

module.exports = {
  name: 'storage',
  matches: () => false,
  // Serves the request itself when it is one of storage's; true then.
  intercept(req, res, record) {
    const url = new URL(req.url, 'https://placeholder');
    if (req.method === 'POST' && url.pathname === '/storage/presign') return presign(req, res).then(() => true);
    if (req.method === 'PUT' && url.pathname.startsWith(PREFIX)) return put(req, res, record, url).then(() => true);
    return null;
  },
  reset: () => objects.clear(),
};
