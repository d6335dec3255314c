'use strict';
// The scripted model: the reply is chosen from the request and streamed in
// the asked pieces; the usage reply.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { control: command, request: send, startService } = require('./support');
const document = require('../routes/ai_scenarios.json');
const { eventText } = require('../routes/ai');

let service;
before(async () => {
  service = await startService();
});
after(() => service.stop());
const request = (method, url, options) => send(service, method, url, options);
const control = (method, url, body) => command(service, method, url, body);

const ask = (text) => JSON.stringify({ quality: 'standard', messages: [{ role: 'user', content: text }] });
const scenario = (name) => document.scenarios.find((one) => one.name === name);

test('streams the named scenario in pieces of the asked size, with LF or CRLF', async () => {
  await control('POST', '/reset');
  for (const [text, lineEnd] of [['tool_use split=5', '\n'], ['tool_use crlf split=3', '\r\n']]) {
    const res = await request('POST', '/ai/messages', { body: ask(text) });
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /text\/event-stream/);
    assert.equal(res.body.toString('utf8'), eventText(scenario('tool_use').events, lineEnd));
    assert.ok(res.pieces.length > 1);
  }
});

test('answers tool results with the closing answer, and unknown words with plain text', async () => {
  await control('POST', '/reset');
  const results = JSON.stringify({
    quality: 'standard',
    messages: [{ role: 'user', content: [{ type: 'tool_result', tool_use_id: 't', content: '{}' }] }],
  });
  const answer = await request('POST', '/ai/messages', { body: results });
  assert.match(answer.body.toString('utf8'), /ku są trzy pliki\./);
  const plain = await request('POST', '/ai/messages', { body: ask('Dzień dobry') });
  assert.match(plain.body.toString('utf8'), /Zażółć gęślą jaźń 🙂/);
});

test('refuses with the scripted status and Retry-After', async () => {
  await control('POST', '/reset');
  const res = await request('POST', '/ai/messages', { body: ask('status_429_seconds') });
  assert.equal(res.status, 429);
  assert.equal(res.headers['retry-after'], '120');
  assert.deepEqual(JSON.parse(res.body.toString()), { error: 'ai_rate_limited' });
  const bad = await request('POST', '/ai/messages', { body: '{not json' });
  assert.equal(bad.status, 400);
});

test('answers the month usage', async () => {
  await control('POST', '/reset');
  const res = await request('GET', '/ai/usage');
  const usage = JSON.parse(res.body.toString());
  assert.match(usage.month, /^\d{4}-(0[1-9]|1[0-2])$/);
  assert.equal(usage.estimated, false);
});
