'use strict';
// Default handlers by route family, consulted when no script matches and the
// cloud API (routes/api.js) does not know the path. Each family is a module
// exporting { name, matches(method, pathname, host), reply(request) } where
// request is the recorded request and reply returns a reply description (see
// lib/reply.js). Object storage is made per service (it holds the objects)
// and serves its requests itself, before their bodies are read.
const ai = require('./ai');
const { createDownloads } = require('./downloads');
const { createFileObjects } = require('./file_objects');

// files: the objects served from files, by name (routes/file_objects.js).
function createFamilies(storage, files = new Map()) {
  const families = [ai, storage, createDownloads(), createFileObjects(files)];

  function defaultReply(record) {
    for (const family of families) {
      if (family.matches(record.method, record.pathname, record.host)) return family.reply(record);
    }
    return {
      status: 404,
      headers: [['Content-Type', 'application/json']],
      body: JSON.stringify({ error: 'not_found' }),
    };
  }

  // Lets a family that must see a request before its body is read (object
  // storage pacing or dropping an upload) serve it whole; a promise of true
  // when one did, else null.
  function intercept(req, res, record, options) {
    for (const family of families) {
      const served = family.intercept ? family.intercept(req, res, record, options) : null;
      if (served) return served;
    }
    return null;
  }

  return { defaultReply, intercept };
}

module.exports = { createFamilies };
