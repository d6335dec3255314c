'use strict';
// The assistant's model. POST /ai/messages answers one of the scripted
// replies in ai_scenarios.json (shared with the page's tests) when the
// request names one: the first word of the last user text names the
// scenario, and a last user message of tool results gets
// "answer_after_tools" when the conversation's first or latest user text
// named a scenario (or there is none). Anything else is answered by the demo
// model (demo_model.js), which plays the request's next step. Further words of that text shape
// the bytes: "crlf" writes CRLF line ends, "split=N" cuts the stream every N
// bytes (7 by default, so pieces also end inside UTF-8 characters) and
// "pace=MS" waits that long before each piece. GET /ai/usage answers this
// month's usage. Tests may still script any other reply over the control port.
const document = require('./ai_scenarios.json');
const { demoEvents } = require('./demo_model');

const byName = new Map(document.scenarios.map((scenario) => [scenario.name, scenario]));

// The words of user messages that are not tool results, first to last.
function userTexts(body) {
  const messages = body && Array.isArray(body.messages) ? body.messages : [];
  const texts = [];
  for (const message of messages) {
    if (!message || message.role !== 'user') continue;
    if (typeof message.content === 'string') texts.push(message.content);
    else if (Array.isArray(message.content) && !message.content.some((block) => block && block.type === 'tool_result')) {
      const first = message.content.find((block) => block && block.type === 'text');
      texts.push(first ? String(first.text) : '');
    }
  }
  return texts;
}

function endsWithToolResults(body) {
  const messages = body && Array.isArray(body.messages) ? body.messages : [];
  const last = messages[messages.length - 1];
  return Boolean(last && last.role === 'user' && Array.isArray(last.content)
    && last.content.some((block) => block && block.type === 'tool_result'));
}

const firstWords = (text) => text.trim().split(/\s+/);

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
  const texts = userTexts(body);
  const named = (text) => text !== undefined && byName.has(firstWords(text)[0]);
  if (endsWithToolResults(body)) {
    const scripted = texts.length === 0 || named(texts[0]) || named(texts[texts.length - 1]);
    return scripted ? { scenario: byName.get('answer_after_tools'), words: [] } : { demo: body };
  }
  const messages = body && Array.isArray(body.messages) ? body.messages : [];
  const last = messages[messages.length - 1];
  const words = firstWords(last && last.role === 'user' && texts.length > 0 ? texts[texts.length - 1] : '');
  return byName.has(words[0]) ? { scenario: byName.get(words[0]), words } : { demo: body };
}

function option(words, name, fallback) {
  const word = words.find((one) => one.startsWith(`${name}=`));
  const value = word ? Number(word.slice(name.length + 1)) : NaN;
  return Number.isInteger(value) && value >= 0 ? value : fallback;
}

function messagesReply(record) {
  const { invalid, demo, scenario, words } = choose(record);
  if (invalid) {
    return { status: 400, headers: [['Content-Type', 'application/json']], body: JSON.stringify({ error: 'invalid_request' }) };
  }
  if (demo) return streamed(demoEvents(demo), document.headers, '\n', 256, 0);
  const headers = scenario.headers || document.headers;
  if (!scenario.events) {
    return { status: scenario.status || 200, headers, body: JSON.stringify(scenario.body) };
  }
  const size = Math.max(1, option(words, 'split', 7));
  return streamed(scenario.events, headers, words.includes('crlf') ? '\r\n' : '\n', size, option(words, 'pace', 0), scenario.status);
}

// Events written with `lineEnd` and cut every `size` bytes.
function streamed(events, headers, lineEnd, size, delayMs, status = 200) {
  const bytes = Buffer.from(eventText(events, lineEnd), 'utf8');
  const chunks = [];
  for (let at = 0; at < bytes.length; at += size) {
    chunks.push({ base64: bytes.subarray(at, at + size).toString('base64'), delayMs });
  }
  return { status, headers, chunks };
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
