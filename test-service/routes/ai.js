'use strict';
// The assistant's model, scripted. POST /ai/messages answers one of the
// replies in ai_scenarios.json (shared with the page's tests), chosen from
// the request: a last user message of tool results gets
// "answer_after_tools"; otherwise the first word of the last user text names
// the scenario ("text" when it names none). Further words of that text shape
// the bytes: "crlf" writes CRLF line ends, "split=N" cuts the stream every N
// bytes (7 by default, so pieces also end inside UTF-8 characters) and
// "pace=MS" waits that long before each piece. GET /ai/usage answers this
// month's usage. Tests may still script any other reply over the control port.
const document = require('./ai_scenarios.json');

const byName = new Map(document.scenarios.map((scenario) => [scenario.name, scenario]));

function lastUserText(body) {
  const messages = body && Array.isArray(body.messages) ? body.messages : [];
  const last = messages[messages.length - 1];
  if (!last || last.role !== 'user') return { text: '' };
  if (typeof last.content === 'string') return { text: last.content };
  if (!Array.isArray(last.content)) return { text: '' };
  if (last.content.some((block) => block && block.type === 'tool_result')) return { toolResults: true };
  const first = last.content.find((block) => block && block.type === 'text');
  return { text: first ? String(first.text) : '' };
}

function eventText(events, lineEnd) {
  return events.map(({ event, data }) => {
    const payload = typeof data === 'string' ? data : JSON.stringify(data);
    const lines = [`event: ${event}`, ...payload.split('\n').map((line) => `data: ${line}`)];
    return lines.join(lineEnd) + lineEnd + lineEnd;
  }).join('');
}

// The scenario and byte shaping a request asks for.
function choose(record) {
  let body = null;
  try {
    body = JSON.parse(Buffer.from(record.bodyBase64 || '', 'base64').toString('utf8') || 'null');
  } catch {
    return { invalid: true };
  }
  const last = lastUserText(body);
  if (last.toolResults) return { scenario: byName.get('answer_after_tools'), words: [] };
  const words = last.text.trim().split(/\s+/);
  return { scenario: byName.get(words[0]) || byName.get('text'), words };
}

function option(words, name, fallback) {
  const word = words.find((one) => one.startsWith(`${name}=`));
  const value = word ? Number(word.slice(name.length + 1)) : NaN;
  return Number.isInteger(value) && value >= 0 ? value : fallback;
}

function messagesReply(record) {
  const { invalid, scenario, words } = choose(record);
  if (invalid) {
    return { status: 400, headers: [['Content-Type', 'application/json']], body: JSON.stringify({ error: 'invalid_request' }) };
  }
  const headers = scenario.headers || document.headers;
  if (!scenario.events) {
    return { status: scenario.status || 200, headers, body: JSON.stringify(scenario.body) };
  }
  const bytes = Buffer.from(eventText(scenario.events, words.includes('crlf') ? '\r\n' : '\n'), 'utf8');
  const size = Math.max(1, option(words, 'split', 7));
  const delayMs = option(words, 'pace', 0);
  const chunks = [];
  for (let at = 0; at < bytes.length; at += size) {
    chunks.push({ base64: bytes.subarray(at, at + size).toString('base64'), delayMs });
  }
  return { status: scenario.status || 200, headers, chunks };
}

function usageReply() {
  const now = new Date();
  const month = `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}`;
  return {
    status: 200,
    headers: [['Content-Type', 'application/json']],
    body: JSON.stringify({ estimated: false, month, requests: 0, costMicroUsd: 0 }),
  };
}

module.exports = {
  name: 'ai',
  matches: (method, pathname) =>
    (method === 'POST' && pathname === '/ai/messages') || (method === 'GET' && pathname === '/ai/usage'),
  reply: (record) => (record.pathname === '/ai/usage' ? usageReply() : messagesReply(record)),
  eventText,
};
