'use strict';
// The cloud's state in memory: accounts and their sessions, folders, files,
// versions, upload reservations and the trash, with the queries every route
// needs (tree, privacy levels, names, usage) and the sweep that drops what
// has expired. Objects' bytes live in object storage under the content's key.
const crypto = require('node:crypto');

const LEVELS = ['standard', 'private', 'vault'];
const TRASH_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;
const CHALLENGE_MS = 10 * 60 * 1000;
const SESSION_MS = 30 * DAY_MS;

const DEFAULT_SETTINGS = Object.freeze({
  partSize: 64 * 1024 * 1024,
  presignLifetimeSeconds: 3600,
  leaseWindowSeconds: 3600,
  versionPageSize: 100,
  shareHost: 'share.velun.app',
  shareLinkFault: '',
});

// An answer of the service other than success: {"error": code} with status.
class Failure extends Error {
  constructor(status, code) {
    super(code);
    this.status = status;
    this.code = code;
  }
}

const fail = (status, code) => {
  throw new Failure(status, code);
};
const ok = (body) => ({ status: 200, body });
const noContent = () => ({ status: 204 });

const stricter = (a, b) => (LEVELS.indexOf(a) >= LEVELS.indexOf(b) ? a : b);
const looser = (a, b) => LEVELS.indexOf(a) < LEVELS.indexOf(b);
const sameName = (a, b) => a.normalize('NFC') === b.normalize('NFC');
const newId = () => crypto.randomUUID();
const contentKey = (contentId) => `c/${contentId}`;

class CloudState {
  constructor({ clock, storage }) {
    this.clock = clock;
    this.storage = storage;
    this.settings = { ...DEFAULT_SETTINGS };
    this.clear();
  }

  clear() {
    this.accounts = new Map();
    this.sessions = new Map();
    this.passkeyRequests = new Map();
    this.challenges = new Map();
    this.folders = new Map();
    this.files = new Map();
    this.versions = new Map();
    this.reservations = new Map();
    this.requestIds = new Map();
    this.settings = { ...DEFAULT_SETTINGS };
  }

  now() {
    return this.clock.now();
  }

  // Accounts and sessions.

  addAccount({ id = newId(), email, quotaBytes = 10 * 1024 ** 3, code = randomCode(), createdAt = this.now(), passkeys = 0 }) {
    const account = { id, email: email.trim().toLowerCase(), quotaBytes, code, createdAt, keys: null, passkeys };
    this.accounts.set(id, account);
    return account;
  }

  accountByEmail(email) {
    return [...this.accounts.values()].find((a) => a.email === email) || null;
  }

  // A session of a sign-in lasts 30 days; a seeded one (given its token)
  // lasts as long as the state, however far the clock is moved.
  openSession(accountId, { token = null, deviceName = null } = {}) {
    const now = this.now();
    const expiresAt = token === null ? now + SESSION_MS : Infinity;
    token ??= crypto.randomBytes(32).toString('hex');
    this.sessions.set(token, { token, accountId, deviceName, createdAt: now, expiresAt });
    return this.sessions.get(token);
  }

  session(token) {
    const session = token ? this.sessions.get(token) : undefined;
    if (!session || session.expiresAt <= this.now()) return null;
    return this.accounts.has(session.accountId) ? session : null;
  }

  usedBytes(ownerId) {
    let used = 0;
    for (const v of this.versions.values()) {
      if (v.status === 'ready' && this.files.get(v.fileId).ownerId === ownerId) used += v.size;
    }
    return used;
  }

  reservedBytes(ownerId) {
    let reserved = 0;
    for (const r of this.reservations.values()) if (r.ownerId === ownerId) reserved += r.size;
    return reserved;
  }

  // Folders.

  ownFolder(ownerId, id) {
    const folder = this.folders.get(id);
    return folder && folder.ownerId === ownerId ? folder : null;
  }

  // The folder's ancestors, nearest first.
  ancestors(folderId) {
    const out = [];
    for (let id = folderId; id !== null;) {
      const folder = this.folders.get(id);
      out.push(folder);
      id = folder.parentId;
    }
    return out.slice(1);
  }

  folderDeleted(folder) {
    return folder.deletedAt !== null || this.ancestors(folder.id).some((f) => f.deletedAt !== null);
  }

  // A folder of the owner that is not in the trash, or 404.
  liveFolder(ownerId, id) {
    const folder = this.ownFolder(ownerId, id);
    if (!folder || this.folderDeleted(folder)) fail(404, 'not_found');
    return folder;
  }

  // The level that applies inside a folder (the top level is "standard").
  effectiveLevel(folderId) {
    if (folderId === null) return 'standard';
    const folder = this.folders.get(folderId);
    return [folder, ...this.ancestors(folderId)].reduce((level, f) => stricter(level, f.privacyLevel), 'standard');
  }

  isBelow(folderId, ancestorId) {
    return folderId === ancestorId || this.ancestors(folderId).some((f) => f.id === ancestorId);
  }

  // Files and versions.

  ownFile(ownerId, id) {
    const file = this.files.get(id);
    return file && file.ownerId === ownerId ? file : null;
  }

  fileDeleted(file) {
    if (file.deletedAt !== null) return true;
    return file.folderId !== null && this.folderDeleted(this.folders.get(file.folderId));
  }

  // A file of the owner that has been completed once, or 404.
  storedFile(ownerId, id) {
    const file = this.ownFile(ownerId, id);
    if (!file || file.currentVersionId === null) fail(404, 'not_found');
    return file;
  }

  liveFile(ownerId, id) {
    const file = this.storedFile(ownerId, id);
    if (this.fileDeleted(file)) fail(404, 'not_found');
    return file;
  }

  currentVersion(file) {
    return this.versions.get(file.currentVersionId);
  }

  // A file's level: its current content's, tightened by its folder's.
  fileLevel(file) {
    return stricter(this.currentVersion(file).privacyLevel, this.effectiveLevel(file.folderId));
  }

  // A file record; it is listed once it has a current version.
  addFile(ownerId, folderId, fields) {
    const now = this.now();
    const file = {
      id: newId(),
      ownerId,
      folderId,
      name: fields.name,
      mime: fields.mime ?? null,
      area: fields.area ?? 'standard',
      description: fields.description ?? null,
      protected: Boolean(fields.protected),
      createdAt: now,
      updatedAt: now,
      currentVersionId: null,
      deletedAt: null,
      purgeAt: null,
      nextNumber: 1,
    };
    this.files.set(file.id, file);
    return file;
  }

  versionsOf(fileId) {
    return [...this.versions.values()].filter((v) => v.fileId === fileId).sort((a, b) => b.number - a.number);
  }

  liveVersionsOf(fileId) {
    return this.versionsOf(fileId).filter((v) => v.status === 'ready' && v.deletedAt === null);
  }

  addVersion(file, fields) {
    const version = {
      id: newId(),
      fileId: file.id,
      number: file.nextNumber++,
      status: 'pending',
      size: 0,
      privacyLevel: 'standard',
      sha256: null,
      wrappedKey: null,
      createdAt: this.now(),
      deviceName: null,
      note: null,
      deletedAt: null,
      purgeAt: null,
      ...fields,
    };
    this.versions.set(version.id, version);
    return version;
  }

  // Names.

  // Throws 409 "name_conflict" when a live item of the folder, or a pending
  // new file in it, bears the name (compared after NFC).
  checkName(ownerId, parentId, name, { fileId = null, folderId = null } = {}) {
    for (const f of this.folders.values()) {
      if (f.ownerId === ownerId && f.parentId === parentId && f.id !== folderId && !this.folderDeleted(f)
          && sameName(f.name, name)) fail(409, 'name_conflict');
    }
    for (const f of this.files.values()) {
      if (f.ownerId !== ownerId || f.folderId !== parentId || f.id === fileId || !sameName(f.name, name)) continue;
      if (f.currentVersionId === null ? this.pendingOf(f.id).length > 0 : !this.fileDeleted(f)) fail(409, 'name_conflict');
    }
  }

  // Reservations.

  pendingOf(fileId) {
    return [...this.reservations.values()].filter((r) => r.fileId === fileId);
  }

  // Drops a reservation with its pending version and whatever was stored for
  // it; a new file that was never completed goes with it.
  dropReservation(reservation) {
    this.reservations.delete(reservation.contentId);
    this.versions.delete(reservation.contentId);
    this.storage.deleteObject(contentKey(reservation.contentId));
    for (let n = 1; n <= (reservation.partCount || 0); n++) {
      this.storage.deletePart(contentKey(reservation.contentId), reservation.uploadId, n);
    }
    for (const [key, entry] of this.requestIds) if (entry.contentId === reservation.contentId) this.requestIds.delete(key);
    const file = this.files.get(reservation.fileId);
    if (file && file.currentVersionId === null && this.pendingOf(file.id).length === 0) this.files.delete(file.id);
  }

  // Purging.

  purgeFile(file) {
    for (const r of this.pendingOf(file.id)) this.dropReservation(r);
    for (const v of this.versionsOf(file.id)) this.purgeVersion(v);
    this.files.delete(file.id);
  }

  purgeVersion(version) {
    this.versions.delete(version.id);
    this.storage.deleteObject(contentKey(version.id));
  }

  // Everything under a folder and the folder itself.
  purgeFolder(folder) {
    for (const f of [...this.files.values()]) if (f.folderId === folder.id) this.purgeFile(f);
    for (const child of [...this.folders.values()]) if (child.parentId === folder.id) this.purgeFolder(child);
    this.folders.delete(folder.id);
  }

  trashTimes() {
    const now = this.now();
    return { deletedAt: now, purgeAt: now + TRASH_DAYS * DAY_MS };
  }

  // Drops what has expired: reservations whose lease ran out, sign-in
  // challenges and sessions past their time, trash past its purge time.
  sweep() {
    const now = this.now();
    for (const r of [...this.reservations.values()]) if (r.leaseUntil < now) this.dropReservation(r);
    for (const [id, c] of this.challenges) if (c.expiresAt <= now) this.challenges.delete(id);
    for (const [token, s] of this.sessions) if (s.expiresAt <= now) this.sessions.delete(token);
    for (const folder of [...this.folders.values()]) {
      if (this.folders.has(folder.id) && folder.purgeAt !== null && folder.purgeAt <= now) this.purgeFolder(folder);
    }
    for (const file of [...this.files.values()]) if (file.purgeAt !== null && file.purgeAt <= now) this.purgeFile(file);
    for (const v of [...this.versions.values()]) if (v.purgeAt !== null && v.purgeAt <= now) this.purgeVersion(v);
  }

  // Everything, for reading the state back over the control port.
  snapshot() {
    return {
      now: this.now(),
      settings: this.settings,
      accounts: [...this.accounts.values()].map((a) => ({
        ...a,
        usedBytes: this.usedBytes(a.id),
        sessions: [...this.sessions.values()].filter((s) => s.accountId === a.id),
      })),
      folders: [...this.folders.values()].map((f) => ({
        ...f, effectivePrivacyLevel: this.effectiveLevel(f.id), deleted: this.folderDeleted(f),
      })),
      files: [...this.files.values()].map((f) => ({ ...f, deleted: this.fileDeleted(f) })),
      versions: [...this.versions.values()],
      reservations: [...this.reservations.values()],
    };
  }
}

function randomCode() {
  return String(crypto.randomInt(0, 1000000)).padStart(6, '0');
}

module.exports = {
  CloudState, Failure, fail, ok, noContent, stricter, looser, sameName, newId, contentKey, DEFAULT_SETTINGS, CHALLENGE_MS, LEVELS,
};
