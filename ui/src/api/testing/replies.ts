// Replies of the service that fit their schemas, for tests.
// Touches: nothing outside itself.

export const fileId = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
export const folderId = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
export const contentId = "11111111-2222-4333-8444-555555555555";

export const fileReply = {
  privacyLevel: "standard",
  currentVersionId: contentId,
  versionCount: 1,
  id: fileId,
  name: "report.pdf",
  size: 10,
  mime: "application/pdf",
  area: "standard",
  encrypted: false,
  protected: false,
  description: null,
  lockedUntil: null,
  createdAt: 1,
  updatedAt: 2,
};

export const folderReply = {
  privacyLevel: "standard",
  effectivePrivacyLevel: "standard",
  id: folderId,
  name: "Docs",
  encrypted: false,
  protected: false,
};

export const uploadRequestReply = {
  publicRef: fileId,
  folderId: null,
  title: "Photos",
  maxFiles: null,
  maxBytes: null,
  reservedFiles: 0,
  reservedBytes: 0,
  expiresAt: 1,
  revokedAt: null,
  createdAt: 1,
  lastUploadAt: null,
  state: "active",
};
