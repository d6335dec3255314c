'use strict';
// A throw-away certificate authority and one server certificate signed by it,
// made with the openssl tool each time the stand-in starts. Nothing here is
// ever trusted outside the test that started the stand-in.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

// Writes ca.pem, ca.key, server.pem and server.key into dir. names are the
// DNS names and IP addresses the server certificate is valid for.
function makeCertificates(dir, names) {
  fs.mkdirSync(dir, { recursive: true });
  openssl(['req', '-x509', ...EC_KEY, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=Velun test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  openssl(['req', ...EC_KEY, '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', `/CN=${names[0]}`], dir);
  const alt = names.map((n) => (/^[0-9.]+$/.test(n) || n.includes(':') ? `IP:${n}` : `DNS:${n}`)).join(',');
  fs.writeFileSync(path.join(dir, 'server.ext'), [
    `subjectAltName=${alt}`,
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    '',
  ].join('\n'));
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-set_serial', `0x${crypto.randomBytes(8).toString('hex')}`, '-days', '2',
    '-extfile', 'server.ext', '-out', 'server.pem'], dir);
  const read = (name) => fs.readFileSync(path.join(dir, name));
  return {
    caFile: path.join(dir, 'ca.pem'),
    ca: read('ca.pem'),
    cert: read('server.pem'),
    key: read('server.key'),
  };
}

module.exports = { makeCertificates };
