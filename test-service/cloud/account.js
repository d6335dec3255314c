'use strict';
// Sign-in with a seeded account's development code, the session, the
// account's facts and its wrapped master key.
const { CHALLENGE_MS, fail, newId, noContent, ok } = require('./state');
const { afterVerify } = require('./security');

const MAX_CODE_ATTEMPTS = 5;

function health() {
  return ok({ ok: true });
}

// An address without an account: unknown, unless invitations are on; then
// a valid invitation (used up here) makes its account.
function invitedAccount(state, body) {
  const invites = state.invites;
  if (!invites) fail(404, 'account_not_found');
  if (body.inviteCode === undefined || body.inviteCode === '') fail(403, 'invite_required');
  const invite = invites.get(body.inviteCode);
  if (!invite) fail(403, 'invalid_invite');
  invites.delete(invite.code);
  return state.addAccount({ email: body.email, ...(invite.signInCode ? { code: invite.signInCode } : {}) });
}

function start({ state, body }) {
  const account = state.accountByEmail(body.email) ?? invitedAccount(state, body);
  const challenge = { id: newId(), accountId: account.id, expiresAt: state.now() + CHALLENGE_MS, attempts: 0 };
  state.challenges.set(challenge.id, challenge);
  return ok({ challengeId: challenge.id, expiresAt: challenge.expiresAt });
}

function verify({ state, body }) {
  const challenge = state.challenges.get(body.challengeId);
  if (!challenge) fail(400, 'code_expired');
  const account = state.accounts.get(challenge.accountId);
  if (body.code !== account.code) {
    challenge.attempts += 1;
    if (challenge.attempts < MAX_CODE_ATTEMPTS) fail(400, 'invalid_code');
    state.challenges.delete(challenge.id);
    fail(429, 'too_many_attempts');
  }
  state.challenges.delete(challenge.id);
  const session = state.openSession(account.id, { deviceName: body.deviceName });
  return ok({
    mfaRequired: afterVerify(account, session),
    token: session.token,
    expiresAt: session.expiresAt,
    user: { id: account.id, email: account.email },
  });
}

function logout({ state, session }) {
  state.sessions.delete(session.token);
  return noContent();
}

function me({ state, account }) {
  return ok({
    id: account.id,
    email: account.email,
    quotaBytes: account.quotaBytes,
    usedBytes: state.usedBytes(account.id),
    createdAt: account.createdAt,
  });
}

function keys({ account }) {
  if (!account.keys) fail(404, 'not_found');
  return ok(account.keys);
}

function putKeys({ state, account, body }) {
  account.keys = { wrappedMasterKey: body.wrappedMasterKey, createdAt: state.now() };
  return ok(account.keys);
}

module.exports = { health, start, verify, logout, me, keys, putKeys };
