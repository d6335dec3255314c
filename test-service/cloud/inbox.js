'use strict';
// The account's e-mail inbox (an address whose messages from approved
// senders are filed into a Standard "Skrzynka" folder) and the connected AI
// apps. Both live on the account record. Another device's changes come
// through the control port: rotateElsewhere and setFolderLevel.
const crypto = require('node:crypto');
const { z } = require('zod');
const { fail, newId, noContent, ok, sameName } = require('./state');
const { isId } = require('./schemas');

const FOLDER_NAME = 'Skrzynka';
const INBOX_DOMAIN = 'inbox.velun.test';

const emailSchema = z.string().trim().toLowerCase().max(254).pipe(z.email());
const allowedSenders = z.array(emailSchema).min(1).max(20).transform((list) => [...new Set(list)]);
const bodies = {
  update: z.strictObject({
    enabled: z.boolean().optional(),
    folderId: z.string().refine(isId).nullable().optional(),
    allowedSenders: allowedSenders.optional(),
  }).refine((changes) => Object.values(changes).some((value) => value !== undefined)),
};

const newAddress = () => `in-${crypto.randomBytes(6).toString('hex')}@${INBOX_DOMAIN}`;

function view(inbox) {
  return {
    address: inbox.address,
    enabled: inbox.enabled,
    folderId: inbox.folderId,
    allowedSenders: inbox.allowedSenders,
    recent: inbox.recent,
  };
}

function inboxOf(account) {
  if (!account.inbox) fail(404, 'not_found');
  return account.inbox;
}

// The live top-level "Skrzynka", made Standard when there is none.
function namedFolder(state, account) {
  const found = [...state.folders.values()].find((f) => f.ownerId === account.id && f.parentId === null
    && !state.folderDeleted(f) && sameName(f.name, FOLDER_NAME));
  if (found) return found;
  const folder = {
    id: newId(), ownerId: account.id, name: FOLDER_NAME, parentId: null, privacyLevel: 'standard',
    protected: false, createdAt: state.now(), deletedAt: null, purgeAt: null,
  };
  state.folders.set(folder.id, folder);
  return folder;
}

// The folder attachments go to: the one asked for, else "Skrzynka". Only
// Standard folders may have their content processed by the service.
function inboxFolder(state, account, folderId) {
  const folder = folderId ? state.liveFolder(account.id, folderId) : namedFolder(state, account);
  if (state.effectiveLevel(folder.id) !== 'standard') fail(409, 'processing_not_allowed');
  return folder;
}

function get({ account }) {
  return ok(view(inboxOf(account)));
}

function create({ state, account }) {
  if (account.inbox) fail(409, 'inbox_exists');
  const folder = inboxFolder(state, account, null);
  account.inbox = { address: newAddress(), enabled: true, folderId: folder.id, allowedSenders: [account.email], recent: [] };
  return ok(view(account.inbox));
}

function update({ state, account, body }) {
  const inbox = inboxOf(account);
  const enabled = body.enabled ?? inbox.enabled;
  let folderId = body.folderId !== undefined ? body.folderId : inbox.folderId;
  if (enabled) folderId = inboxFolder(state, account, folderId).id;
  Object.assign(inbox, { enabled, folderId, allowedSenders: body.allowedSenders ?? inbox.allowedSenders });
  return ok(view(inbox));
}

function rotate({ account }) {
  const inbox = inboxOf(account);
  inbox.address = newAddress();
  return ok(view(inbox));
}

function listAiConnections({ account }) {
  return ok(account.aiConnections ?? []);
}

function revokeAiConnection({ account, params }) {
  const list = account.aiConnections ?? [];
  if (!list.some((c) => c.id === params.id)) fail(404, 'not_found');
  account.aiConnections = list.filter((c) => c.id !== params.id);
  return noContent();
}

// A connected app as seeded: {clientName, redirectHost, scopes?, createdAt?, expiresAt?}.
function aiConnection(state, fields) {
  if (typeof fields.clientName !== 'string' || typeof fields.redirectHost !== 'string') {
    throw Object.assign(new Error('an AI connection needs a clientName and a redirectHost'), { seed: true });
  }
  const createdAt = fields.createdAt ?? state.now();
  return {
    id: fields.id ?? newId(),
    clientName: fields.clientName,
    redirectHost: fields.redirectHost,
    scopes: fields.scopes ?? ['files:read'],
    createdAt,
    expiresAt: fields.expiresAt ?? createdAt + 90 * 24 * 60 * 60 * 1000,
  };
}

// The control port's changes, made as another device would.
function accountFor(state, email) {
  const account = typeof email === 'string' ? state.accountByEmail(email.trim().toLowerCase()) : null;
  if (!account) throw new Error('no account with that email');
  return account;
}

function rotateElsewhere(state, email) {
  const inbox = accountFor(state, email).inbox;
  if (!inbox) throw new Error('that account has no inbox');
  inbox.address = newAddress();
  return view(inbox);
}

// Sets the level of the inbox's folder, else of "Skrzynka" (made when
// missing), so that enabling can meet a folder that is not Standard.
function setFolderLevel(state, email, privacyLevel) {
  if (!['standard', 'private', 'vault'].includes(privacyLevel)) throw new Error('unknown privacy level');
  const account = accountFor(state, email);
  const id = account.inbox && account.inbox.folderId;
  const folder = (id && state.folders.get(id)) || namedFolder(state, account);
  folder.privacyLevel = privacyLevel;
  return { folderId: folder.id, privacyLevel };
}

module.exports = {
  bodies, get, create, update, rotate, listAiConnections, revokeAiConnection, aiConnection, rotateElsewhere, setFolderLevel,
};
