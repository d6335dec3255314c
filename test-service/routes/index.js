'use strict';
// Default handlers by route family, consulted when no script matches. Each
// family is a module exporting { name, matches(method, pathname, host),
// reply(request) } where request is the recorded request and reply returns a
// reply description (see lib/reply.js). The cloud API and presigned object
// storage join as families of their own beside the assistant's stream.
const families = [require('./ai'), require('./storage'), require('./downloads'), require('./account')];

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
function intercept(req, res, record) {
  for (const family of families) {
    const served = family.intercept ? family.intercept(req, res, record) : null;
    if (served) return served;
  }
  return null;
}

module.exports = { defaultReply, families, intercept };
