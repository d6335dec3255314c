// The page's side of bench_engine_downloads, run in the real window as the
// body of an async function with `input` = {userId, folder: {id, name},
// rounds}. The same folder is downloaded by the page's TransferEngine and by
// a bare script that makes the same requests and download_file calls six at
// a time, alternating, in the same run; it answers the seconds of each.
// The window tests' page waits (page_waits in tests/window/harness.hpp) come
// before it.
await loaded();
const H = window.__velunHarness;
const invoke = (name, args) => window.__VELUN_INTERNALS__.invoke(name, args);
const client = new H.api.ApiClient(undefined, "tok").withOptions({ retries: 0 });
const { userId, folder } = input;

async function limited(limit, tasks) {
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) await tasks[next++]();
  };
  await Promise.all(Array.from({ length: limit }, worker));
}

// The listing, the tree, then a download target and download_file per file.
async function bare() {
  const { files } = await client.items(folder.id);
  const top = await invoke("create_download_tree", { name: folder.name, folders: [] });
  await limited(
    6,
    files.map((file) => async () => {
      const target = await client.download(file.id);
      await invoke("download_file", {
        transferId: crypto.randomUUID(),
        url: target.url,
        destination: { fileName: file.name, expectedSize: file.size, relativeDirectory: [top], protection: { userId, fileId: file.id } },
      });
    }),
  );
  return files.length;
}

async function throughEngine() {
  const engine = new H.transfers.TransferEngine(client, () => {}, { userId, ensureReady: async () => {}, onMissingKey: () => {} });
  await engine.downloadFolder(folder);
  const items = engine.getSnapshot();
  await engine.dispose();
  const failed = items.filter((item) => item.status !== "done");
  if (failed.length > 0) throw new Error(`${failed.length} engine downloads failed: ${failed[0].error?.code}`);
  return items.length;
}

async function timed(run) {
  const start = performance.now();
  const files = await run();
  return { files, seconds: (performance.now() - start) / 1000 };
}

try {
  const rounds = [];
  for (let round = 0; round < input.rounds; round++) {
    rounds.push({ bare: await timed(bare), engine: await timed(throughEngine) });
  }
  return { rounds };
} catch (error) {
  return { error: error instanceof Error ? `${error.name}: ${error.message} ${error.code ?? ""}` : JSON.stringify(error) };
}
