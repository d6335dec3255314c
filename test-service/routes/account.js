'use strict';
// The account's wrapped master key, kept per run: GET /account/keys answers
// 404 "not_found" until a PUT stores one, then the stored record. Enough of
// the service for the key set-up to create a key on one computer and restore
// it on another.

let stored = null;

function json(status, value) {
  return { status, headers: [['Content-Type', 'application/json']], body: JSON.stringify(value) };
}

module.exports = {
  name: 'account',
  matches: (method, pathname) => pathname === '/account/keys' && (method === 'GET' || method === 'PUT'),
  reply(record) {
    if (record.method === 'GET') return stored ? json(200, stored) : json(404, { error: 'not_found' });
    let body;
    try {
      body = JSON.parse(Buffer.from(record.bodyBase64, 'base64').toString('utf8'));
    } catch {
      return json(400, { error: 'invalid_request' });
    }
    if (typeof body.wrappedMasterKey !== 'string') return json(400, { error: 'invalid_request' });
    stored = { wrappedMasterKey: body.wrappedMasterKey, createdAt: Date.now() };
    return json(200, stored);
  },
  reset() {
    stored = null;
  },
};
