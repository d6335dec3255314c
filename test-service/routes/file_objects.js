'use strict';
// Objects served from files on disk, for the benchmarks that fetch hundreds
// of megabytes (generated or scripted bodies are built in memory). The
// control port names a file (POST /file-objects {name, path}); then
//
//   GET /file-objects/<name>
//
// streams it with its length and a strong ETag, and answers "Range: bytes=N-"
// with a 206 and an exact Content-Range unless If-Range names another tag.
// An unknown name is 404 {"error": "not_found"}. The names are the control
// port's only: nothing else reaches the file system through this family.
const fs = require('node:fs');
const { pipeline } = require('node:stream/promises');

const PREFIX = '/file-objects/';

function header(req, name) {
  const value = req.headers[name];
  return Array.isArray(value) ? value[0] : value;
}

function createFileObjects(files) {
  async function serve(req, res, record) {
    const path = files.get(decodeURIComponent(record.pathname.slice(PREFIX.length)));
    if (!path) {
      const body = JSON.stringify({ error: 'not_found' });
      res.writeHead(404, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
      return true;
    }
    const stat = await fs.promises.stat(path);
    const etag = `"f-${stat.size}-${Math.floor(stat.mtimeMs)}"`;
    const match = /^bytes=(\d+)-$/.exec(header(req, 'range') || '');
    const ifRange = header(req, 'if-range');
    let start = match && (ifRange === undefined || ifRange === etag) ? Number(match[1]) : null;
    if (start !== null && start >= stat.size) {
      res.writeHead(416, { 'Content-Range': `bytes */${stat.size}`, 'Content-Length': 0 });
      res.end();
      return true;
    }
    const headers = {
      'Content-Type': 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      ETag: etag,
      'Content-Length': stat.size - (start ?? 0),
    };
    if (start !== null) headers['Content-Range'] = `bytes ${start}-${stat.size - 1}/${stat.size}`;
    res.writeHead(start !== null ? 206 : 200, headers);
    try {
      await pipeline(fs.createReadStream(path, { start: start ?? 0, highWaterMark: 1 << 20 }), res);
    } catch {
      // The client went away; the stream is closed with it.
    }
    return true;
  }

  return {
    name: 'file-objects',
    matches: () => false,
    reply: () => null,
    intercept: (req, res, record) => (req.method === 'GET' && record.pathname.startsWith(PREFIX)
      ? serve(req, res, record) : null),
  };
}

module.exports = { createFileObjects };
