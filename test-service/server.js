#!/usr/bin/env node
'use strict';
// Starts the local service.
//
//   node server.js --dir DIR [--name HOST ...] [--exit-with-stdin]
//                  [--dev] [--https-port N] [--control-port N]
//   node server.js --hub --dir DIR [--exit-with-stdin]
//
// DIR receives the throw-away CA and server certificate (ca.pem is what a
// client trusts) and the bytes of large stored objects. Both ports are
// chosen by the system unless given; once listening, the program prints one
// JSON line on standard output:
//   {"httpsPort": n, "controlPort": n, "caFile": "DIR/ca.pem"}
// It stops on SIGTERM or SIGINT, and with --exit-with-stdin also when its
// standard input closes (so it never outlives the test that started it).
//
// Without --dev the cloud holds the test account of TEST_SEED (after the
// start and after every reset over the control port). With --dev it holds a
// demo account with a few folders and files instead, whose sign-in code is
// printed: the JSON line then also carries {"dev": {"email", "code"}}, a
// readable note goes to standard error, and so does one line per API request.
//
// With --hub it starts no service itself but hands out test services on
// request, each with its own state and ports, all under one CA made once
// (lib/hub.js); its JSON line is {"hubPort": n, "caFile": "DIR/ca.pem"}.
const { startHub } = require('./lib/hub');
const { start } = require('./lib/service');

// The account the native tests' page scripts sign in as: their API client
// carries this session token.
const TEST_SEED = { accounts: [{ email: 'test@velun.test', token: 'tok' }] };

const DEV_SEED = {
  accounts: [{
    email: 'demo@velun.test',
    tree: [
      { file: 'Read me.txt', mime: 'text/plain', versions: [
        { content: 'Welcome to Velun.\n' },
        { content: 'Welcome to Velun, running against the local development service.\n', note: 'Second draft' },
      ] },
      { folder: 'Documents', children: [
        { file: 'Plan.md', mime: 'text/markdown', content: '# Plan\n\n- Try an upload\n- Try a download\n' },
        { folder: 'Reports', children: [
          { file: 'Quarter.csv', mime: 'text/csv', content: 'month,files\nJanuary,12\nFebruary,15\nMarch,21\n' },
        ] },
      ] },
      { folder: 'Photos', children: [{ file: 'Sample.bin', mime: 'application/octet-stream', size: 256 * 1024 }] },
      { folder: 'Private', privacyLevel: 'private' },
    ],
    aiConnections: [
      { clientName: 'Desk Organizer', redirectHost: 'organizer.example', scopes: ['files:read', 'files:write'] },
      { clientName: 'Photo Index', redirectHost: 'photos.example', scopes: ['files:read'] },
    ],
  }],
};

function parseArgs(argv) {
  const args = { dir: null, names: [], exitWithStdin: false, dev: false, hub: false, httpsPort: 0, controlPort: 0 };
  const port = (text) => {
    const n = Number(text);
    if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`invalid port ${text}`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--dir') args.dir = argv[++i];
    else if (argv[i] === '--name') args.names.push(argv[++i]);
    else if (argv[i] === '--exit-with-stdin') args.exitWithStdin = true;
    else if (argv[i] === '--dev') args.dev = true;
    else if (argv[i] === '--hub') args.hub = true;
    else if (argv[i] === '--https-port') args.httpsPort = port(argv[++i]);
    else if (argv[i] === '--control-port') args.controlPort = port(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.dir) throw new Error('--dir is required');
  return args;
}

function stopWith(service, exitWithStdin) {
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
}

async function hub(args) {
  const started = await startHub({
    dir: args.dir, names: args.names.length ? args.names : undefined, initialSeed: TEST_SEED, port: args.controlPort,
  });
  stopWith(started, args.exitWithStdin);
  process.stdout.write(`${JSON.stringify({ hubPort: started.hubPort, caFile: started.caFile })}\n`);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.hub) return hub(args);
  const log = args.dev ? (line) => process.stderr.write(`velun-dev-service: ${line}\n`) : null;
  const service = await start({
    dir: args.dir,
    names: args.names.length ? args.names : undefined,
    initialSeed: args.dev ? DEV_SEED : TEST_SEED,
    httpsPort: args.httpsPort,
    controlPort: args.controlPort,
    log,
  });
  stopWith(service, args.exitWithStdin);
  const ready = { httpsPort: service.httpsPort, controlPort: service.controlPort, caFile: service.caFile };
  if (args.dev) {
    const [demo] = service.seeded.accounts;
    ready.dev = { email: demo.email, code: demo.code };
    log(`HTTPS on 127.0.0.1:${service.httpsPort} (CA ${service.caFile}), control on 127.0.0.1:${service.controlPort}`);
    log(`sign in as ${demo.email} with the code ${demo.code}`);
  }
  process.stdout.write(`${JSON.stringify(ready)}\n`);
}

main().catch((err) => {
  process.stderr.write(`test-service: ${err.stack || err}\n`);
  process.exit(1);
});
