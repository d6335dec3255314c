#!/usr/bin/env node
'use strict';
// Starts the local stand-in of the service.
//
//   node server.js --dir DIR [--name HOST ...] [--exit-with-stdin]
//
// DIR receives the throw-away CA and server certificate (ca.pem is what a
// client trusts). Both ports are chosen by the system; once listening, the
// program prints one JSON line on standard output:
//   {"httpsPort": n, "controlPort": n, "caFile": "DIR/ca.pem"}
// It stops on SIGTERM or SIGINT, and with --exit-with-stdin also when its
// standard input closes (so it never outlives the test that started it).
const { start } = require('./lib/service');

function parseArgs(argv) {
  const args = { dir: null, names: [], exitWithStdin: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--dir') args.dir = argv[++i];
    else if (argv[i] === '--name') args.names.push(argv[++i]);
    else if (argv[i] === '--exit-with-stdin') args.exitWithStdin = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.dir) throw new Error('--dir is required');
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const service = await start({ dir: args.dir, names: args.names.length ? args.names : undefined });
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (args.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
  process.stdout.write(`${JSON.stringify({
    httpsPort: service.httpsPort, controlPort: service.controlPort, caFile: service.caFile,
  })}\n`);
}

main().catch((err) => {
  process.stderr.write(`test-service: ${err.stack || err}\n`);
  process.exit(1);
});
