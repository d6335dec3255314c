'use strict';
// The assistant's streamed endpoint. Unscripted, POST /ai/messages answers a
// short server-sent event stream; tests script pacing, byte splits, error
// statuses, empty bodies and never-ending streams with the `sse`, `chunks`
// and `repeat` fields of a reply.

module.exports = {
  name: 'ai',
  matches: (method, pathname) => method === 'POST' && pathname === '/ai/messages',
  reply: () => ({
    status: 200,
    headers: [['Content-Type', 'text/event-stream'], ['Cache-Control', 'no-cache']],
    sse: {
      events: [
        { event: 'message_start', data: '{"type":"message_start"}' },
        { event: 'content_block_delta', data: '{"type":"content_block_delta","delta":{"text":"Hej"}}' },
        { event: 'message_stop', data: '{"type":"message_stop"}' },
      ],
    },
  }),
};
