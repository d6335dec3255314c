'use strict';
// Two-step verification (authenticator codes by RFC 6238, single-use backup
// codes), step-up confirmation of protected changes, and the account's
// sessions. A session that still owes its second factor may only complete it
// or log out.
const crypto = require('node:crypto');
const { z } = require('zod');
const { fail, newId, noContent, ok } = require('./state');

const TOTP_STEP_MS = 30_000;
const STEP_UP_MS = 5 * 60 * 1000;
const CHALLENGE_MS = 10 * 60 * 1000;
const PASSKEY_REQUEST_MS = 5 * 60 * 1000;
const MAX_ATTEMPTS = 5;
const BACKUP_ALPHABET = 'abcdefghjkmnpqrstvwxyz23456789';
const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

const sixDigits = z.string().regex(/^[0-9]{6}$/);
const backupCode = z.string().regex(/^[abcdefghjkmnpqrstvwxyz23456789]{8}$/);
const bodies = {
  mfa: z.strictObject({ code: z.union([sixDigits, backupCode]) }),
  totpConfirm: z.strictObject({ code: sixDigits }),
  passkeyRequest: z.strictObject({ purpose: z.literal('confirm') }),
  passkeyComplete: z.strictObject({ code: z.string().regex(/^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/) }),
  stepUp: z.discriminatedUnion('method', [
    z.strictObject({ method: z.literal('totp'), code: sixDigits }),
    z.strictObject({ method: z.literal('backup'), code: backupCode }),
    z.strictObject({ method: z.literal('email'), challengeId: z.string().max(64), code: sixDigits }),
  ]),
};

function base32Encode(bytes) {
  let bits = 0;
  let value = 0;
  let out = '';
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += BASE32[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += BASE32[(value << (5 - bits)) & 31];
  return out;
}

function base32Decode(text) {
  let bits = 0;
  let value = 0;
  const out = [];
  for (const char of text) {
    value = (value << 5) | BASE32.indexOf(char);
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// The six-digit code of one 30-second step (RFC 6238 with HMAC-SHA1).
function totpAt(secret, timeMs) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(timeMs / TOTP_STEP_MS)));
  const mac = crypto.createHmac('sha1', base32Decode(secret)).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  const number = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(number).padStart(6, '0');
}

// One step of clock drift either way is accepted.
function totpMatches(secret, code, now) {
  return [-1, 0, 1].some((drift) => totpAt(secret, now + drift * TOTP_STEP_MS) === code);
}

function newBackupCodes() {
  return Array.from({ length: 10 }, () =>
    Array.from(crypto.randomBytes(8), (byte) => BACKUP_ALPHABET[byte % BACKUP_ALPHABET.length]).join(''));
}

const mfaOf = (account) => (account.mfa ??= { secret: null, pendingSecret: null, backupCodes: [] });

// A code of the account's second factor; a backup code is used up.
function checkSecondFactor(state, account, code, { totp = true, backup = true } = {}) {
  const mfa = mfaOf(account);
  if (totp && mfa.secret && /^[0-9]{6}$/.test(code) && totpMatches(mfa.secret, code, state.now())) return true;
  const index = backup ? mfa.backupCodes.indexOf(code) : -1;
  if (index < 0) return false;
  mfa.backupCodes.splice(index, 1);
  return true;
}

function countAttempt(holder) {
  holder.attempts = (holder.attempts ?? 0) + 1;
  if (holder.attempts >= MAX_ATTEMPTS) fail(429, 'too_many_attempts');
  fail(400, 'invalid_code');
}

// A session of an account with two-step verification starts pending.
function afterVerify(account, session) {
  const pending = Boolean(mfaOf(account).secret);
  session.pendingMfa = pending;
  return pending;
}

function mfa({ state, session, account, body }) {
  if (!session.pendingMfa) fail(409, 'mfa_not_pending');
  if (!checkSecondFactor(state, account, body.code)) {
    try {
      countAttempt(session);
    } catch (error) {
      if (error.code === 'too_many_attempts') state.sessions.delete(session.token);
      throw error;
    }
  }
  session.pendingMfa = false;
  session.attempts = 0;
  return noContent();
}

// Protected changes answer 403 "confirmation_required" outside the validity.
function requireStepUp({ state, session }) {
  if (!(session.stepUpValidUntil > state.now())) fail(403, 'confirmation_required');
}

function security({ state, session, account }) {
  const mfaState = mfaOf(account);
  const validUntil = session.stepUpValidUntil > state.now() ? session.stepUpValidUntil : null;
  return ok({
    totpEnabled: Boolean(mfaState.secret),
    passkeyCount: account.passkeys,
    backupCodesRemaining: mfaState.backupCodes.length,
    stepUpValidUntil: validUntil,
  });
}

function stepUpEmail({ state, session }) {
  const challenge = { id: newId(), expiresAt: state.now() + CHALLENGE_MS, attempts: 0 };
  session.stepUpChallenge = challenge;
  return ok({ challengeId: challenge.id, expiresAt: challenge.expiresAt });
}

function stepUp({ state, session, account, body }) {
  let passed;
  if (body.method === 'email') {
    const challenge = session.stepUpChallenge;
    if (!challenge || challenge.id !== body.challengeId || challenge.expiresAt <= state.now()) {
      fail(400, 'code_expired');
    }
    passed = body.code === account.code;
    if (!passed) countAttempt(challenge);
    session.stepUpChallenge = null;
  } else {
    if (!mfaOf(account).secret) fail(400, 'use_email');
    passed = checkSecondFactor(state, account, body.code, { totp: body.method === 'totp', backup: body.method === 'backup' });
    if (!passed) countAttempt(session.stepUpAttempts ??= {});
  }
  session.stepUpAttempts = null;
  session.stepUpValidUntil = state.now() + STEP_UP_MS;
  return ok({ validUntil: session.stepUpValidUntil });
}

// A confirmation with an access key happens in the browser: the service
// hands out a request and the page it opens; the browser ends at a "velun:"
// link carrying a one-time code, which the application sends back here. The
// browser's part is played by the control port (POST
// /passkey-requests/<id>/verify), which answers that code.
function passkeyRequest({ state, session, account }) {
  if (!(account.passkeys > 0)) fail(409, 'no_passkeys');
  const request = {
    id: newId(),
    token: session.token,
    purpose: 'confirm',
    status: 'pending',
    code: crypto.randomBytes(32).toString('base64url'),
    expiresAt: state.now() + PASSKEY_REQUEST_MS,
    attempts: 0,
    stepUpValidUntil: null,
  };
  state.passkeyRequests.set(request.id, request);
  return ok({ requestId: request.id, url: `https://velun.app/confirm/${request.id}`, expiresAt: request.expiresAt });
}

function passkeyRequestOf({ state, session, params }) {
  const request = state.passkeyRequests.get(params.id);
  if (!request || request.token !== session.token) fail(404, 'not_found');
  if (request.status !== 'completed' && request.expiresAt <= state.now()) request.status = 'failed';
  return request;
}

function passkeyStatus(ctx) {
  const request = passkeyRequestOf(ctx);
  return ok({
    status: request.status,
    purpose: request.purpose,
    expiresAt: request.expiresAt,
    ...(request.stepUpValidUntil === null ? {} : { stepUpValidUntil: request.stepUpValidUntil }),
  });
}

function passkeyComplete(ctx) {
  const request = passkeyRequestOf(ctx);
  if (request.status !== 'verified') fail(409, `passkey_${request.status}`);
  if (ctx.body.code !== request.code) {
    request.attempts += 1;
    if (request.attempts >= MAX_ATTEMPTS) request.status = 'failed';
    fail(400, 'verification_failed');
  }
  request.status = 'completed';
  request.stepUpValidUntil = ctx.session.stepUpValidUntil = ctx.state.now() + STEP_UP_MS;
  return noContent();
}

// The browser's side: the user confirmed with an access key.
function verifyPasskeyInBrowser(state, id) {
  const request = state.passkeyRequests.get(id);
  if (!request || request.status !== 'pending' || request.expiresAt <= state.now()) return null;
  request.status = 'verified';
  return request.code;
}

function setupTotp(ctx) {
  requireStepUp(ctx);
  const mfaState = mfaOf(ctx.account);
  if (mfaState.secret) fail(409, 'totp_enabled');
  mfaState.pendingSecret = base32Encode(crypto.randomBytes(20));
  const label = encodeURIComponent(`Velun:${ctx.account.email}`);
  return ok({
    secret: mfaState.pendingSecret,
    otpauthUri: `otpauth://totp/${label}?secret=${mfaState.pendingSecret}&issuer=Velun`,
  });
}

function confirmTotp({ state, session, account, body }) {
  const mfaState = mfaOf(account);
  if (!mfaState.pendingSecret) fail(409, 'totp_not_pending');
  if (!totpMatches(mfaState.pendingSecret, body.code, state.now())) countAttempt(session.totpAttempts ??= {});
  session.totpAttempts = null;
  mfaState.secret = mfaState.pendingSecret;
  mfaState.pendingSecret = null;
  mfaState.backupCodes = newBackupCodes();
  session.stepUpValidUntil = 0;
  return ok({ backupCodes: [...mfaState.backupCodes] });
}

function regenerateBackupCodes(ctx) {
  requireStepUp(ctx);
  const mfaState = mfaOf(ctx.account);
  if (!mfaState.secret) fail(409, 'totp_disabled');
  mfaState.backupCodes = newBackupCodes();
  return ok({ backupCodes: [...mfaState.backupCodes] });
}

function disableTotp(ctx) {
  requireStepUp(ctx);
  ctx.account.mfa = { secret: null, pendingSecret: null, backupCodes: [] };
  ctx.session.stepUpValidUntil = 0;
  return noContent();
}

// Sessions carry a 32-hex id of their own (never the token).
const sessionId = (session) => (session.id ??= crypto.randomBytes(16).toString('hex'));
const isSessionId = (text) => /^[0-9a-f]{32}$/.test(text);

function sessionsOf(state, accountId) {
  return [...state.sessions.values()].filter((s) => s.accountId === accountId && s.expiresAt > state.now());
}

function listSessions({ state, session, account }) {
  return ok(sessionsOf(state, account.id).map((s) => ({
    id: sessionId(s),
    deviceName: s.deviceName ?? '',
    createdAt: s.createdAt,
    lastUsedAt: s.lastUsedAt ?? s.createdAt,
    current: s === session,
    pendingMfa: Boolean(s.pendingMfa),
  })));
}

function revokeSession(ctx) {
  const target = sessionsOf(ctx.state, ctx.account.id).find((s) => sessionId(s) === ctx.params.id);
  if (!target) fail(404, 'not_found');
  requireStepUp(ctx);
  ctx.state.sessions.delete(target.token);
  return noContent();
}

function revokeOthers(ctx) {
  requireStepUp(ctx);
  const others = sessionsOf(ctx.state, ctx.account.id).filter((s) => s !== ctx.session);
  for (const other of others) ctx.state.sessions.delete(other.token);
  return ok({ revoked: others.length });
}

module.exports = {
  bodies, afterVerify, mfa, security, stepUpEmail, stepUp, setupTotp, confirmTotp, regenerateBackupCodes,
  disableTotp, listSessions, revokeSession, revokeOthers, isSessionId, totpAt, passkeyRequest, passkeyStatus,
  passkeyComplete, verifyPasskeyInBrowser,
};
