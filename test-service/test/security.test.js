'use strict';
// Two-step verification, step-up confirmation and the account's sessions.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { apiClient, control, expectAnswer, serviceFixture } = require('./support');
const { totpAt } = require('../cloud/security');

const fixture = serviceFixture({ accounts: [{ email: 'ada@example.com', token: 'security-token', code: '123456' }] });
const api = (...args) => fixture.api(...args);

async function signIn(deviceName = 'Laptop') {
  const open = apiClient(fixture.service, null);
  const { challengeId } = expectAnswer(await open('POST', '/auth/start', { email: 'ada@example.com' }), 200);
  return expectAnswer(await open('POST', '/auth/verify', { challengeId, code: '123456', deviceName }), 200);
}

async function confirmByEmail(client) {
  const { challengeId } = expectAnswer(await client('POST', '/auth/step-up/email', {}), 200);
  return expectAnswer(await client('POST', '/auth/step-up', { method: 'email', challengeId, code: '123456' }), 200);
}

async function turnOnTotp() {
  expectAnswer(await api('POST', '/account/mfa/totp/setup', {}), 403, 'confirmation_required');
  await confirmByEmail(api);
  const setup = expectAnswer(await api('POST', '/account/mfa/totp/setup', {}), 200);
  assert.match(setup.secret, /^[A-Z2-7]{32}$/);
  assert.ok(setup.otpauthUri.startsWith('otpauth://totp/'));
  expectAnswer(await api('POST', '/account/mfa/totp/confirm', { code: '12345' }), 400, 'invalid_request');
  const { backupCodes } = expectAnswer(
    await api('POST', '/account/mfa/totp/confirm', { code: totpAt(setup.secret, Date.now()) }), 200);
  assert.equal(backupCodes.length, 10);
  return { secret: setup.secret, backupCodes };
}

test('authenticator codes follow RFC 6238 (SHA-1 test vector at 59 s)', () => {
  // The RFC's key "12345678901234567890" in base32.
  assert.equal(totpAt('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', 59_000), '287082');
});

test('with two-step verification a sign-in is pending until an authenticator or single-use backup code', async () => {
  const { secret, backupCodes } = await turnOnTotp();
  const status = expectAnswer(await api('GET', '/account/security'), 200);
  assert.deepEqual([status.totpEnabled, status.backupCodesRemaining], [true, 10]);

  const first = await signIn();
  assert.equal(first.mfaRequired, true);
  const pending = apiClient(fixture.service, first.token);
  expectAnswer(await pending('GET', '/me'), 401, 'unauthorized');
  expectAnswer(await pending('POST', '/auth/mfa', { code: 'zzzzzzzz' }), 400, 'invalid_code');
  expectAnswer(await pending('POST', '/auth/mfa', { code: totpAt(secret, Date.now()) }), 204);
  expectAnswer(await pending('GET', '/me'), 200);

  const second = apiClient(fixture.service, (await signIn()).token);
  expectAnswer(await second('POST', '/auth/mfa', { code: backupCodes[0] }), 204);
  const third = apiClient(fixture.service, (await signIn()).token);
  expectAnswer(await third('POST', '/auth/mfa', { code: backupCodes[0] }), 400, 'invalid_code');
});

test('five wrong two-step codes end the pending sign-in', async () => {
  await turnOnTotp();
  const pending = apiClient(fixture.service, (await signIn()).token);
  for (let i = 0; i < 4; i++) expectAnswer(await pending('POST', '/auth/mfa', { code: 'zzzzzzzz' }), 400, 'invalid_code');
  expectAnswer(await pending('POST', '/auth/mfa', { code: 'zzzzzzzz' }), 429, 'too_many_attempts');
  expectAnswer(await pending('POST', '/auth/mfa', { code: 'zzzzzzzz' }), 401, 'unauthorized');
});

test('turning verification off needs a fresh confirmation and clears the validity', async () => {
  const { secret } = await turnOnTotp();
  expectAnswer(await api('DELETE', '/account/mfa/totp'), 403, 'confirmation_required');
  const { validUntil } = expectAnswer(await api('POST', '/auth/step-up', { method: 'totp', code: totpAt(secret, Date.now()) }), 200);
  assert.equal(expectAnswer(await api('GET', '/account/security'), 200).stepUpValidUntil, validUntil);
  expectAnswer(await api('DELETE', '/account/mfa/totp'), 204);
  const status = expectAnswer(await api('GET', '/account/security'), 200);
  assert.deepEqual([status.totpEnabled, status.stepUpValidUntil], [false, null]);
});

test('sessions are listed by id and device, revoked one by one or all others', async () => {
  const laptop = await signIn('Laptop');
  await signIn('Office');
  const sessions = expectAnswer(await api('GET', '/account/sessions'), 200);
  assert.equal(sessions.length, 3);
  assert.ok(sessions.every((s) => /^[0-9a-f]{32}$/.test(s.id) && !JSON.stringify(s).includes(laptop.token)));
  assert.equal(sessions.filter((s) => s.current).length, 1);
  const office = sessions.find((s) => s.deviceName === 'Office');
  expectAnswer(await api('DELETE', `/account/sessions/${office.id}`), 403, 'confirmation_required');
  await confirmByEmail(api);
  expectAnswer(await api('DELETE', `/account/sessions/${office.id}`), 204);
  expectAnswer(await api('DELETE', `/account/sessions/${office.id}`), 404, 'not_found');
  assert.deepEqual(expectAnswer(await api('POST', '/account/sessions/revoke-others', {}), 200), { revoked: 1 });
  expectAnswer(await apiClient(fixture.service, laptop.token)('GET', '/me'), 401, 'unauthorized');
});

test('with invitations on, an unknown address needs a valid invitation, used once', async () => {
  await control(fixture.service, 'POST', '/reset', {
    accounts: [{ email: 'ada@example.com' }],
    invites: [{ code: 'ABCD-EFGH-IJKL', signInCode: '654321' }],
  });
  const open = apiClient(fixture.service, null);
  expectAnswer(await open('POST', '/auth/start', { email: 'eve@example.com' }), 403, 'invite_required');
  expectAnswer(await open('POST', '/auth/start', { email: 'eve@example.com', inviteCode: 'WRONG' }), 403, 'invalid_invite');
  const { challengeId } = expectAnswer(
    await open('POST', '/auth/start', { email: 'eve@example.com', inviteCode: 'ABCD-EFGH-IJKL' }), 200);
  expectAnswer(await open('POST', '/auth/verify', { challengeId, code: '654321', deviceName: 'Eve' }), 200);
  expectAnswer(await open('POST', '/auth/start', { email: 'mallory@example.com', inviteCode: 'ABCD-EFGH-IJKL' }), 403, 'invalid_invite');
  expectAnswer(await open('POST', '/auth/start', { email: 'ada@example.com' }), 200);
});

test('the control port ends a session as a sign-out elsewhere would', async () => {
  const { token } = await signIn('Elsewhere');
  const other = apiClient(fixture.service, token);
  expectAnswer(await other('GET', '/me'), 200);
  assert.deepEqual(await control(fixture.service, 'POST', '/sessions/revoke', { token }), { revoked: true });
  expectAnswer(await other('GET', '/me'), 401, 'unauthorized');
  assert.deepEqual(await control(fixture.service, 'POST', '/sessions/revoke', { token }), { revoked: false });
});

test('an access-key confirmation: requested, confirmed in the browser, completed with its one-time code', async () => {
  await control(fixture.service, 'POST', '/seed', { accounts: [{ email: 'keys@example.com', token: 'passkey-token', passkeys: 2 }] });
  const keys = apiClient(fixture.service, 'passkey-token');
  assert.equal(expectAnswer(await keys('GET', '/account/security'), 200).passkeyCount, 2);
  expectAnswer(await api('POST', '/auth/passkey/requests', { purpose: 'confirm' }), 409, 'no_passkeys');
  expectAnswer(await keys('POST', '/auth/passkey/requests', { purpose: 'register' }), 400, 'invalid_request');

  const { requestId, url, expiresAt } = expectAnswer(await keys('POST', '/auth/passkey/requests', { purpose: 'confirm' }), 200);
  assert.equal(url, `https://velun.app/confirm/${requestId}`);
  assert.ok(expiresAt > Date.now());
  const status = () => keys('GET', `/auth/passkey/requests/${requestId}`);
  assert.equal(expectAnswer(await status(), 200).status, 'pending');
  expectAnswer(await api('GET', `/auth/passkey/requests/${requestId}`), 404, 'not_found');
  const wrong = `${'A'.repeat(42)}E`;
  expectAnswer(await keys('POST', `/auth/passkey/requests/${requestId}/complete`, { code: wrong }), 409, 'passkey_pending');

  const { code } = await control(fixture.service, 'POST', `/passkey-requests/${requestId}/verify`);
  assert.match(code, /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/);
  await assert.rejects(control(fixture.service, 'POST', `/passkey-requests/${requestId}/verify`), { status: 409 });
  expectAnswer(await keys('POST', `/auth/passkey/requests/${requestId}/complete`, { code: wrong }), 400, 'verification_failed');
  expectAnswer(await keys('POST', `/auth/passkey/requests/${requestId}/complete`, { code }), 204);
  const done = expectAnswer(await status(), 200);
  assert.deepEqual([done.status, done.purpose], ['completed', 'confirm']);
  assert.equal(expectAnswer(await keys('GET', '/account/security'), 200).stepUpValidUntil, done.stepUpValidUntil);
});

test('five wrong access-key codes fail the request, and an expired one fails too', async () => {
  await control(fixture.service, 'POST', '/seed', { accounts: [{ email: 'keys@example.com', token: 'passkey-token', passkeys: 1 }] });
  const keys = apiClient(fixture.service, 'passkey-token');
  const ask = async () => expectAnswer(await keys('POST', '/auth/passkey/requests', { purpose: 'confirm' }), 200).requestId;
  const first = await ask();
  const { code } = await control(fixture.service, 'POST', `/passkey-requests/${first}/verify`);
  const wrong = `${'b'.repeat(42)}w`;
  for (let i = 0; i < 5; i++) {
    expectAnswer(await keys('POST', `/auth/passkey/requests/${first}/complete`, { code: wrong }), 400, 'verification_failed');
  }
  expectAnswer(await keys('POST', `/auth/passkey/requests/${first}/complete`, { code }), 409, 'passkey_failed');
  assert.equal(expectAnswer(await keys('GET', `/auth/passkey/requests/${first}`), 200).status, 'failed');

  const second = await ask();
  await control(fixture.service, 'POST', '/clock', { advanceMs: 5 * 60 * 1000 });
  assert.equal(expectAnswer(await keys('GET', `/auth/passkey/requests/${second}`), 200).status, 'failed');
  await assert.rejects(control(fixture.service, 'POST', `/passkey-requests/${second}/verify`), { status: 409 });
});
