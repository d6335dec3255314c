'use strict';
// The reply shapes of folders, files and versions as the page validates them.
// Versions are checked strictly there: their view lists exactly its keys.
const { contentKey } = require('./state');

function folderView(state, folder) {
  const effective = state.effectiveLevel(folder.id);
  return {
    id: folder.id,
    name: folder.name,
    privacyLevel: folder.privacyLevel,
    effectivePrivacyLevel: effective,
    encrypted: effective !== 'standard',
    protected: folder.protected,
  };
}

function fileView(state, file) {
  const current = state.currentVersion(file);
  return {
    id: file.id,
    name: file.name,
    privacyLevel: state.fileLevel(file),
    currentVersionId: current.id,
    versionCount: state.liveVersionsOf(file.id).length,
    currentVersionNumber: current.number,
    size: current.size,
    mime: file.mime,
    area: file.area,
    // Whether the stored content is encrypted, which is what a download gets.
    encrypted: current.privacyLevel !== 'standard',
    protected: file.protected,
    description: file.description,
    lockedUntil: null,
    createdAt: file.createdAt,
    updatedAt: file.updatedAt,
  };
}

function versionView(state, version) {
  const file = state.files.get(version.fileId);
  return {
    id: version.id,
    fileId: version.fileId,
    number: version.number,
    current: file.currentVersionId === version.id,
    status: version.status,
    size: version.size,
    privacyLevel: version.privacyLevel,
    processingAllowed: version.privacyLevel === 'standard',
    sha256: version.sha256,
    createdAt: version.createdAt,
    deviceName: version.deviceName,
    note: version.note,
    lockedUntil: null,
    deletedAt: version.deletedAt,
    purgeAt: version.purgeAt,
  };
}

// Whole seconds from now on for as long as presigned URLs live: the URL
// carries its expiry in seconds.
function presignExpiry(state) {
  return Math.floor((state.now() + state.settings.presignLifetimeSeconds * 1000) / 1000) * 1000;
}

// Where a version's content can be fetched, and with which key.
function downloadTarget({ state, storage, origin }, version) {
  const expiresAt = presignExpiry(state);
  const url = storage.signedUrl({ origin, method: 'GET', key: contentKey(version.id), expiresAtMs: expiresAt });
  const encrypted = version.privacyLevel !== 'standard';
  const target = { contentId: version.id, url, expiresAt, encrypted };
  if (encrypted) target.wrappedKey = version.wrappedKey;
  return target;
}

module.exports = { folderView, fileView, versionView, presignExpiry, downloadTarget };
