// Node side of the file actions harness: a small stand-in of the native
// transfer commands, in plain JavaScript like servicePage.mjs. The page's
// stand-in bridge hands these commands to a binding; they work on real local
// files under a temporary folder (the test's "computer": its files, its
// Downloads folder, a cache for staged versions) and move real bytes to and
// from the local service's object storage over HTTP, reporting progress with
// the same "transfer://progress" events the page listens to. Only standard
// (unencrypted) content and single-request uploads: what the harness needs.
// Opening and revealing a download are recorded, as the real window's test
// default application records what it was handed. Never part of the page.
import { createHash, randomUUID } from "node:crypto";
import { lstat, mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { basename, dirname, extname, join } from "node:path";

const bindingName = "__fileActionsNative";

// What a local file looked like, to see it unchanged later.
async function identityOf(path) {
  const stat = await lstat(path, { bigint: true }).catch(() => {
    throw "file_io";
  });
  if (stat.isSymbolicLink()) throw "symlink_upload";
  if (!stat.isFile()) throw "file_io";
  const time = (ns) => `${ns / 1_000_000_000n}:${ns % 1_000_000_000n}`;
  return {
    size: Number(stat.size),
    device: String(stat.dev),
    inode: String(stat.ino),
    modified: time(stat.mtimeNs),
    changed: time(stat.ctimeNs),
  };
}

const sameIdentity = (a, b) =>
  ["size", "device", "inode", "modified", "changed"].every((field) => String(a?.[field]) === String(b?.[field]));

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// "Name (n).ext" for n ≥ 2, as the Downloads folder numbers a taken name.
function numberedName(name, n) {
  if (n < 2) return name;
  const extension = extname(name);
  return `${name.slice(0, name.length - extension.length)} (${n})${extension}`;
}

// A file name the harness writes into one of its folders: one plain component.
function checkedName(name) {
  if (typeof name !== "string" || name === "" || name === "." || name === ".." || /[/\0]/.test(name)) {
    throw "invalid_file_name";
  }
  return name;
}

// A storage refusal as the native upload commands reject: "http_<status>"
// and the storage's code in snake case; a wait to honour keeps its status.
async function storageFailure(response) {
  const text = await response.text().catch(() => "");
  const code = /<Code>([A-Za-z]+)<\/Code>/.exec(text)?.[1];
  const snake = code === undefined ? "" : `_${code.replace(/[A-Z]/g, (c, at) => `${at === 0 ? "" : "_"}${c.toLowerCase()}`)}`;
  const failure = `http_${response.status}${snake}`;
  const retryAfter = response.headers.get("retry-after");
  if ((response.status === 429 || response.status >= 500) && retryAfter !== null) {
    return { status: response.status, code: failure, retryAfter };
  }
  return { code: failure };
}

// The native side of the journal of queued and running uploads, in memory.
function uploadJournal() {
  const users = new Map();
  const scans = new Map();
  const recordsOf = (userId) => {
    if (!users.has(userId)) users.set(userId, new Map());
    return users.get(userId);
  };
  const queued = async (userId, input, versionIntent, ownedVersionSource) => {
    const identity = await identityOf(input.path);
    const record = {
      queued: true,
      upload: { fileId: randomUUID(), method: "single", encrypted: input.encrypted === true },
      path: input.path,
      name: input.name,
      identity,
      archive: input.archive === true,
      parts: [],
      sourcePath: input.path,
      sourceIdentity: identity,
    };
    if (typeof input.folderId === "string") record.folderId = input.folderId;
    if (versionIntent) {
      record.versionIntent = versionIntent;
      if (ownedVersionSource) record.ownedVersionSource = true;
    }
    recordsOf(userId).set(record.upload.fileId, record);
    return record;
  };
  return {
    records: (userId) => [...recordsOf(userId).values()],
    commands: {
      upload_journal_enqueue: ({ userId, input, versionIntent, ownedVersionSource }) =>
        queued(userId, input, versionIntent, ownedVersionSource),
      upload_journal_enqueue_batch: async ({ userId, inputs }) => {
        const made = [];
        for (const input of inputs) made.push(await queued(userId, input));
        return made;
      },
      // An active record replaces the queued one it names.
      upload_journal_write_batch: ({ userId, changes }) => {
        const records = recordsOf(userId);
        for (const [id, record] of changes) {
          if (record === null) records.delete(id);
          else {
            if (typeof record.queuedId === "string") records.delete(record.queuedId);
            records.set(id, record);
          }
        }
        return null;
      },
      upload_journal_remove_batch: ({ userId, ids }) => {
        for (const id of ids) recordsOf(userId).delete(id);
        return null;
      },
      upload_journal_list: ({ userId }) => [...recordsOf(userId)].sort(([a], [b]) => (a < b ? -1 : 1)).map(([, r]) => r),
      upload_journal_scan: ({ userId, id, intent }) => {
        const key = `${userId}/${id}`;
        if (intent) scans.set(key, intent);
        else scans.delete(key);
        return null;
      },
      upload_journal_scans: ({ userId }) =>
        [...scans].filter(([key]) => key.startsWith(`${userId}/`)).map(([, intent]) => intent),
    },
  };
}

// The native transfer commands over the folder root; fetch reaches the
// service (trusting its CA), emit sends an event to the page.
export function nativeTransfers({ root, fetch, emit }) {
  const files = join(root, "files");
  const downloads = join(root, "Downloads");
  const staged = join(root, "cache", "versions");
  const journal = uploadJournal();
  // Transfer id -> the controller of its request, while it runs.
  const running = new Map();
  const work = new Set();
  const opened = [];

  const progress = (transferId, sentBytes, totalBytes) => emit("transfer://progress", { transferId, sentBytes, totalBytes });

  const verified = async (path, identity) => {
    const now = await identityOf(path).catch(() => {
      throw "upload_source_changed";
    });
    if (!sameIdentity(now, identity)) throw "upload_source_changed";
    return now;
  };

  const readSource = (path) =>
    readFile(path).catch(() => {
      throw "upload_source_changed";
    });

  // Runs the requests of one transfer so that cancel_transfer stops them;
  // a connection that fails becomes `failed`, the transfer's own errors pass.
  async function transfer(transferId, failed, run) {
    const controller = new globalThis.AbortController();
    running.set(transferId, controller);
    try {
      return await run(controller.signal);
    } catch (error) {
      if (controller.signal.aborted) throw "transfer_cancelled";
      throw error instanceof Error ? failed : error;
    } finally {
      running.delete(transferId);
    }
  }

  // The bytes at a download URL, which must be exactly expectedSize long.
  const receive = (transferId, url, expectedSize) =>
    transfer(transferId, "download_failed", async (signal) => {
      const response = await fetch(url, { method: "GET", signal });
      if (response.status !== 200) {
        await response.body?.cancel();
        throw "download_failed";
      }
      const pieces = [];
      let received = 0;
      progress(transferId, 0, expectedSize);
      for await (const piece of response.body) {
        received += piece.byteLength;
        if (received > expectedSize) throw "download_interrupted";
        pieces.push(piece);
        progress(transferId, received, expectedSize);
      }
      if (received !== expectedSize) throw "download_interrupted";
      return Buffer.concat(pieces);
    });

  // Writes bytes under the first free numbered name in folder.
  async function publish(folder, name, bytes) {
    await mkdir(folder, { recursive: true });
    for (let n = 1; n <= 100; n += 1) {
      const path = join(folder, numberedName(name, n));
      try {
        await writeFile(path, bytes, { flag: "wx" });
        return path;
      } catch (error) {
        if (error?.code !== "EEXIST") throw "file_io";
      }
    }
    throw "file_name_unavailable";
  }

  const unsupported = (what) => {
    throw `the file actions harness does not support ${what}`;
  };

  const commands = {
    ...journal.commands,
    transfer_work: ({ id, active }) => {
      if (active) work.add(id);
      else work.delete(id);
      return null;
    },
    transfer_yield: () => null,
    stat_paths: ({ paths }) =>
      Promise.all(
        paths.map(async (path) => {
          const item = { path, name: basename(path), size: 0, isDir: false };
          try {
            const stat = await lstat(path);
            if (stat.isSymbolicLink()) return { ...item, error: "symlink_upload" };
            return { ...item, size: stat.isFile() ? stat.size : 0, isDir: stat.isDirectory() };
          } catch {
            return { ...item, error: "file_io" };
          }
        }),
      ),
    prepare_upload_source: ({ path }) => identityOf(path),
    verify_upload_source: async ({ path, identity }) => {
      await verified(path, identity);
      return null;
    },
    fingerprint_upload_source: async ({ source }) => {
      await verified(source.path, source.identity);
      return sha256(await readSource(source.path));
    },
    upload_single: async ({ transferId, path, identity, target, size }) => {
      await verified(path, identity);
      const bytes = await readSource(path);
      if (bytes.byteLength !== size) throw "upload_source_changed";
      progress(transferId, 0, size);
      await transfer(transferId, "upload_failed", async (signal) => {
        const response = await fetch(target.url, { method: "PUT", headers: target.headers, body: bytes, signal });
        if (!response.ok) throw await storageFailure(response);
        await response.body?.cancel();
      });
      progress(transferId, size, size);
      return null;
    },
    download_file: async ({ transferId, url, destination, encryption, assistantDirectory }) => {
      if (encryption) unsupported("encrypted downloads");
      if (assistantDirectory !== undefined || destination.relativeDirectory !== undefined) unsupported("download folders");
      const name = checkedName(destination.fileName);
      const bytes = await receive(transferId, url, destination.expectedSize);
      return publish(downloads, name, bytes);
    },
    prepare_version_source: async ({ transferId, url, expectedSize, encryption }) => {
      if (encryption) unsupported("encrypted versions");
      const bytes = await receive(transferId, url, expectedSize);
      const path = await publish(staged, `${randomUUID()}.velun-version`, bytes);
      return { path, identity: await identityOf(path), sha256: sha256(bytes) };
    },
    // Only the harness's own staged files are ever removed.
    discard_version_source: async ({ path }) => {
      if (dirname(path) !== staged) throw "invalid_request";
      await rm(path, { force: true });
      return null;
    },
    cancel_transfer: ({ transferId }) => {
      running.get(transferId)?.abort();
      return null;
    },
    download_open: ({ path }) => {
      opened.push({ command: "download_open", path });
      return null;
    },
    download_reveal: ({ path }) => {
      opened.push({ command: "download_reveal", path });
      return null;
    },
  };

  return {
    files,
    downloads,
    staged,
    // What open and reveal were asked for, in order.
    opened,
    // Work tokens the page holds now.
    work,
    journalRecords: journal.records,
    commandNames: Object.keys(commands),
    // A local file of the test's computer with these contents; its path.
    async putFile(name, text) {
      const path = join(files, checkedName(name));
      await writeFile(path, text);
      return path;
    },
    readText: (path) => readFile(path, "utf8"),
    // The staged versions still on disk.
    stagedFiles: () => readdir(staged).catch(() => []),
    // The command's reply; throws its error value.
    async handle(command, args) {
      const body = commands[command];
      if (body === undefined) throw `Command ${command} not found`;
      const reply = await body(args ?? {});
      return reply === undefined ? null : reply;
    },
  };
}

// Puts the native side behind the page's binding; the harness forwards the
// commands named to it. Events go to the harness's emit.
export async function installNativeTransfers(page, service, root) {
  const emit = (event, payload) => {
    const deliver = ([name, value]) => globalThis.__fileActionsHarness.emit(name, value);
    page.evaluate(deliver, [event, payload]).catch(() => {});
  };
  const native = nativeTransfers({ root, fetch: service.fetch, emit });
  await mkdir(native.files, { recursive: true });
  await page.exposeFunction(bindingName, async (command, args) => {
    try {
      return { ok: await native.handle(command, args) };
    } catch (error) {
      return { error: error instanceof Error ? error.message : error };
    }
  });
  await page.evaluate((names) => globalThis.__fileActionsHarness.useNative(names), native.commandNames);
  return native;
}
