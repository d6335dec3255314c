'use strict';
// The bytes behind object storage. An object is a blob {size, md5, sha256}
// held in memory while small and in a file of the service's folder once it
// grows past SPILL_BYTES, so that uploads of hundreds of MiB cost no memory.
// Blobs never change; one blob may sit under several keys (a version copied
// on the service), and its file goes away with the last key that holds it.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');

const SPILL_BYTES = 1 << 20;

class ObjectStore {
  constructor(dir) {
    this.dir = path.join(dir, 'objects');
    this.objects = new Map();
    this.nextFile = 1;
    // The objects live only as long as the service's state in memory: files
    // left by an earlier run in the same folder are nobody's.
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dir, { recursive: true });
  }

  newFile() {
    return path.join(this.dir, `blob-${this.nextFile++}`);
  }

  // A writer that collects one body: write(chunk) answers false when the
  // caller should wait for its 'drain'; finish() gives the blob; abort()
  // forgets what was written.
  writer() {
    return new BlobWriter(this);
  }

  get(key) {
    return this.objects.get(key) || null;
  }

  set(key, blob) {
    blob.refs += 1;
    this.release(this.objects.get(key));
    this.objects.set(key, blob);
  }

  delete(key) {
    this.release(this.objects.get(key));
    this.objects.delete(key);
  }

  release(blob) {
    if (!blob) return;
    blob.refs -= 1;
    this.discard(blob);
  }

  // Forgets a blob that no key holds (one made and then not kept).
  discard(blob) {
    if (blob.refs === 0 && blob.file) fs.rm(blob.file, { force: true }, () => {});
  }

  // The bytes [start, end] of a blob as a stream.
  read(blob, start = 0, end = blob.size - 1) {
    if (blob.buffer) return Readable.from([blob.buffer.subarray(start, end + 1)]);
    if (end < start) return Readable.from([]);
    return fs.createReadStream(blob.file, { start, end });
  }

  // One blob holding the given blobs one after the other.
  async concat(blobs) {
    const writer = this.writer();
    for (const blob of blobs) {
      await pipeline(this.read(blob), async function* copy(source) {
        for await (const chunk of source) {
          if (!writer.write(chunk)) await new Promise((resolve) => writer.once('drain', resolve));
        }
      });
    }
    return writer.finish();
  }

  // Every key and its blob's facts, for reading the state back.
  list() {
    return [...this.objects].map(([key, blob]) => ({ key, size: blob.size, md5: blob.md5, sha256: blob.sha256 }));
  }

  clear() {
    this.objects.clear();
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dir, { recursive: true });
  }
}

class BlobWriter extends require('node:events').EventEmitter {
  constructor(store) {
    super();
    this.store = store;
    this.md5 = crypto.createHash('md5');
    this.sha256 = crypto.createHash('sha256');
    this.size = 0;
    this.chunks = [];
    this.file = null;
    this.stream = null;
  }

  write(chunk) {
    this.md5.update(chunk);
    this.sha256.update(chunk);
    this.size += chunk.length;
    if (!this.stream && this.size <= SPILL_BYTES) {
      this.chunks.push(chunk);
      return true;
    }
    if (!this.stream) {
      this.file = this.store.newFile();
      this.stream = fs.createWriteStream(this.file);
      this.stream.on('drain', () => this.emit('drain'));
      this.stream.on('error', (err) => { this.failure = err; });
      for (const held of this.chunks) this.stream.write(held);
      this.chunks = [];
    }
    return this.stream.write(chunk);
  }

  async finish() {
    const blob = {
      size: this.size, md5: this.md5.digest('hex'), sha256: this.sha256.digest('hex'), buffer: null, file: null, refs: 0,
    };
    if (!this.stream) {
      blob.buffer = Buffer.concat(this.chunks, this.size);
      return blob;
    }
    await new Promise((resolve, reject) => this.stream.end((err) => (err ? reject(err) : resolve())));
    if (this.failure) throw this.failure;
    blob.file = this.file;
    return blob;
  }

  abort() {
    this.chunks = [];
    if (this.stream) {
      this.stream.destroy();
      fs.rm(this.file, { force: true }, () => {});
    }
  }
}

module.exports = { ObjectStore };
