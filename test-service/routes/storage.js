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
//   GET  /storage/o/<key>?X-Velun-...   (URLs the cloud API signs for downloads)
//
// A request is refused with 403 and an XML error unless its signature (which
// covers the method) matches, it has not expired, and every signed header is
// present with its signed value. With If-None-Match: * an existing object
// gives 412. Accepted PUTs store the body (see lib/objects.js) and answer 200
// with a quoted MD5 ETag. The recorded request gets bodySize, bodySha256, and
// bodyBase64 for bodies up to 1 MiB. A GET serves the stored bytes with their
// ETag and honours "Range: bytes=N-" or "bytes=N-M" (206, or 416 past the
// end) unless If-Range names another tag.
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
const { pipeline } = require('node:stream/promises');

const PREFIX = '/storage/o/';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function canonical(method, pathname, params, signedHeaders) {
  const query = [...params].filter(([k]) => k !== 'X-Velun-Signature')
    .map(([k, v]) => `${k}=${v}`).sort().join('&');
  const headers = Object.keys(signedHeaders).sort().map((n) => `${n}:${signedHeaders[n]}`).join('\n');
  return `${method}\n${pathname}\n${query}\n${headers}`;
}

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

// The key of an object, or of one part of a multipart upload.
const objectId = (pathname, params) => (params.has('partNumber')
  ? `${pathname}#${params.get('uploadId')}#${params.get('partNumber')}`
  : pathname);

// The first byte and the last of a "bytes=N-" or "bytes=N-M" range, or null.
function byteRange(value, size) {
  const match = /^bytes=(\d+)-(\d*)$/.exec(value || '');
  if (!match) return null;
  const start = Number(match[1]);
  const end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  return { start, end };
}

function createStorage({ clock, objects, secret = crypto.randomBytes(32).toString('hex') }) {
  const sign = (text) => crypto.createHmac('sha256', secret).update(text).digest('hex');

  // A signed URL for one request of method on key, valid until expiresAtMs.
  function signedUrl({ origin, method = 'PUT', key, partNumber, uploadId, headers = {}, expiresAtMs, fault }) {
    const lower = {};
    for (const [name, value] of Object.entries(headers)) lower[name.toLowerCase()] = value;
    const params = new URLSearchParams();
    if (partNumber !== undefined) params.set('partNumber', String(partNumber));
    if (uploadId !== undefined) params.set('uploadId', String(uploadId));
    params.set('X-Velun-Expires', String(Math.floor(expiresAtMs / 1000)));
    params.set('X-Velun-SignedHeaders', Object.keys(lower).sort().join(';'));
    if (fault) params.set('X-Velun-Fault', Buffer.from(JSON.stringify(fault)).toString('base64url'));
    const pathname = PREFIX + encodeURIComponent(key);
    params.set('X-Velun-Signature', sign(canonical(method, pathname, params, lower)));
    return `${origin}${pathname}?${params}`;
  }

  async function presign(req, res) {
    const args = JSON.parse((await readAll(req)).toString('utf8'));
    const origin = `https://${req.headers.host || `127.0.0.1:${req.socket.localPort}`}`;
    const url = signedUrl({
      origin,
      key: args.key,
      partNumber: args.partNumber,
      uploadId: args.uploadId,
      headers: args.headers,
      expiresAtMs: clock.now() + (args.expiresIn ?? 3600) * 1000,
      fault: args.fault,
    });
    const text = JSON.stringify({ url, headers: args.headers || {} });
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
    const expected = sign(canonical(req.method, url.pathname, params, signed));
    const given = params.get('X-Velun-Signature') || '';
    if (given.length !== expected.length || !crypto.timingSafeEqual(Buffer.from(given), Buffer.from(expected))) {
      return ['SignatureDoesNotMatch', 'The request signature does not match'];
    }
    if (Number(params.get('X-Velun-Expires')) * 1000 < clock.now()) return ['AccessDenied', 'Request has expired'];
    return null;
  }

  // Reads the body under the fault's rules into a blob; null when the
  // connection was dropped or the reading stalled for good.
  function receive(req, record, fault) {
    return new Promise((resolve) => {
      const writer = objects.writer();
      const kept = [];
      let size = 0;
      let stopped = false;
      const give = (value) => {
        if (!value) writer.abort();
        resolve(value);
      };
      writer.on('drain', () => {
        if (!stopped) req.resume();
      });
      req.on('data', (d) => {
        if (stopped) return;
        let piece = d;
        const limit = fault.stallAfterBytes ?? fault.resetAfterBytes;
        if (limit !== undefined && size + piece.length >= limit) piece = piece.subarray(0, limit - size);
        size += piece.length;
        record.bodySize = size;
        if (!writer.write(piece)) req.pause();
        if (size <= (1 << 20)) kept.push(piece);
        if (limit !== undefined && size >= limit) {
          stopped = true;
          if (fault.resetAfterBytes !== undefined) req.socket.destroy();
          else {
            req.pause();
            if (fault.stallForMs !== undefined) setTimeout(() => req.resume(), fault.stallForMs);
          }
          give(null);
        }
      });
      req.on('end', () => {
        if (stopped) return;
        stopped = true;
        writer.finish().then((blob) => {
          record.bodySha256 = blob.sha256;
          if (size <= (1 << 20)) record.bodyBase64 = Buffer.concat(kept).toString('base64');
          resolve(blob);
        }, () => give(null));
      });
      const gone = () => {
        if (stopped) return;
        stopped = true;
        give(null);
      };
      req.on('error', gone);
      req.on('close', gone);
    });
  }

  async function put(req, res, record, url, { dropAfter }) {
    const faultText = url.searchParams.get('X-Velun-Fault');
    const fault = faultText ? JSON.parse(Buffer.from(faultText, 'base64url').toString('utf8')) : {};
    const blob = await receive(req, record, fault);
    if (!blob) return undefined;
    if (fault.replyDelayMs) await sleep(fault.replyDelayMs);
    if (res.destroyed) return undefined;
    if (fault.status) {
      const extra = [];
      if (fault.retryAfter !== undefined) extra.push(['Retry-After', fault.retryAfter]);
      if (fault.location !== undefined) extra.push(['Location', fault.location]);
      return sendXml(res, fault.status, fault.code, fault.message, extra);
    }
    const id = objectId(url.pathname, url.searchParams);
    if (req.headers['if-none-match'] === '*' && objects.get(id)) {
      return sendXml(res, 412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
    }
    const etag = `"${blob.md5}"`;
    blob.etag = etag;
    objects.set(id, blob);
    if (dropAfter) return res.socket.destroy();
    const headers = [['Content-Length', '0']];
    if (!fault.noEtag) headers.push(['ETag', fault.etag ?? etag]);
    res.writeHead(200, headers.flat());
    return res.end();
  }

  async function get(req, res, url, { dropAfter }) {
    req.resume();
    const blob = objects.get(objectId(url.pathname, url.searchParams));
    if (!blob) return sendXml(res, 404, 'NoSuchKey', 'The specified key does not exist.');
    let range = byteRange(req.headers.range, blob.size);
    const ifRange = req.headers['if-range'];
    if (range && ifRange !== undefined && ifRange !== blob.etag) range = null;
    if (range && range.start >= blob.size) {
      res.writeHead(416, { 'Content-Range': `bytes */${blob.size}`, 'Content-Length': '0' });
      return res.end();
    }
    const { start, end } = range || { start: 0, end: blob.size - 1 };
    const headers = {
      'Content-Type': 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      ETag: blob.etag,
      'Content-Length': String(end - start + 1),
    };
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${blob.size}`;
    if (dropAfter) return res.socket.destroy();
    res.writeHead(range ? 206 : 200, headers);
    return pipeline(objects.read(blob, start, end), res).catch(() => res.destroy());
  }

  return {
    name: 'storage',
    PREFIX,
    matches: () => false,
    signedUrl,
    // Serves the request itself when it is one of storage's; true then.
    // options.dropAfter: store or look up as usual, then drop the connection
    // instead of answering.
    intercept(req, res, record, options = {}) {
      const url = new URL(req.url, 'https://placeholder');
      if (req.method === 'POST' && url.pathname === '/storage/presign') return presign(req, res).then(() => true);
      if ((req.method === 'PUT' || req.method === 'GET') && url.pathname.startsWith(PREFIX)) {
        const refused = refusal(req, url);
        if (refused) {
          req.resume();
          sendXml(res, 403, refused[0], refused[1]);
          return Promise.resolve(true);
        }
        const serve = req.method === 'PUT' ? put(req, res, record, url, options) : get(req, res, url, options);
        return serve.then(() => true);
      }
      return null;
    },
    sendXml,
    writer: () => objects.writer(),
    concat: (blobs) => objects.concat(blobs),
    discard: (blob) => objects.discard(blob),
    // The bytes [start, end] of a blob as a stream.
    read: (blob, start, end) => objects.read(blob, start, end),
    // The stored object of a key (and of a part when partNumber is given).
    object: (key, uploadId, partNumber) => objects.get(partNumber === undefined
      ? PREFIX + encodeURIComponent(key)
      : `${PREFIX}${encodeURIComponent(key)}#${uploadId}#${partNumber}`),
    setObject: (key, blob) => objects.set(PREFIX + encodeURIComponent(key), blob),
    deleteObject: (key) => objects.delete(PREFIX + encodeURIComponent(key)),
    deletePart: (key, uploadId, partNumber) => objects.delete(`${PREFIX}${encodeURIComponent(key)}#${uploadId}#${partNumber}`),
  };
}

module.exports = { createStorage, PREFIX };
