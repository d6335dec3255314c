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

test('answers tool results of a scripted conversation with the closing answer, and "text" with plain text', async () => {
  await control('POST', '/reset');
  const results = { role: 'user', content: [{ type: 'tool_result', tool_use_id: 't', content: '{}' }] };
  const listed = { role: 'assistant', content: [{ type: 'tool_use', id: 't', name: 'list_local', input: { path: '~/Desktop', cursor: '' } }] };
  const bodies = [
    [results],
    [{ role: 'user', content: 'tool_use\n\n{"appContext":{"grantedLocalRoots":[]}}' }, listed, results],
  ];
  for (const messages of bodies) {
    const answer = await request('POST', '/ai/messages', { body: JSON.stringify({ quality: 'standard', messages }) });
    assert.match(answer.body.toString('utf8'), /ku są trzy pliki\./);
  }
  const plain = await request('POST', '/ai/messages', { body: ask('text') });
  assert.match(plain.body.toString('utf8'), /Zażółć gęślą jaźń 🙂/);
});

// The stream's tool calls and text, put together from its events.
function streamed(body) {
  const blocks = [];
  for (const part of body.split('\n\n')) {
    const data = part.split('\n').filter((line) => line.startsWith('data: ')).map((line) => line.slice(6)).join('\n');
    if (data === '') continue;
    const event = JSON.parse(data);
    if (event.type === 'content_block_start') blocks[event.index] = { ...event.content_block, json: '' };
    if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') blocks[event.index].text += event.delta.text;
    if (event.type === 'content_block_delta' && event.delta.type === 'input_json_delta') blocks[event.index].json += event.delta.partial_json;
  }
  return blocks.map(({ json, ...block }) => (block.type === 'tool_use' ? { ...block, input: JSON.parse(json) } : block));
}

test('other words are answered by the demo model, turn by turn, unless a script overrides it', async () => {
  await control('POST', '/reset');
  const first = { role: 'user', content: 'Tidy my Documents\n\n{"appContext":{"grantedLocalRoots":[]}}' };
  const asked = streamed((await request('POST', '/ai/messages', { body: ask(first.content) })).body.toString('utf8'));
  const access = asked.find((block) => block.type === 'tool_use');
  assert.deepEqual([access.name, access.input], ['request_access', { place: 'documents', path: '' }]);

  const granted = { role: 'user', content: [{ type: 'tool_result', tool_use_id: access.id, content: JSON.stringify({ untrustedData: { granted: true, roots: ['/home/ada/Documents'] } }) }] };
  const body = JSON.stringify({ quality: 'standard', messages: [first, { role: 'assistant', content: asked }, granted] });
  const listed = streamed((await request('POST', '/ai/messages', { body })).body.toString('utf8'));
  assert.deepEqual(listed.filter((block) => block.type === 'tool_use').map((block) => block.input), [{ path: '/home/ada/Documents', cursor: '' }]);

  const help = streamed((await request('POST', '/ai/messages', { body: ask('Dzień dobry') })).body.toString('utf8'));
  assert.match(help[0].text, /model demonstracyjny/);

  await control('POST', '/scripts', { method: 'POST', path: '/ai/messages', reply: { status: 503, body: '{"error":"unavailable"}' } });
  assert.equal((await request('POST', '/ai/messages', { body: ask('Tidy my Documents') })).status, 503);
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
