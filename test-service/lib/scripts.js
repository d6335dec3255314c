'use strict';
// The table of scripted replies. A script matches a request by method, path
// (exact, or a prefix) and optionally host; the most recently added match
// wins, so a test can override a family's default handler for one path.
//
//   { method: "GET" | omitted for any,
//     path: "/exact/path" (the query is not part of the match) | prefix: "/files/",
//     host: "api.velun.app" | omitted for any,
//     times: n uses before the script retires | omitted for unlimited,
//     reply: { ...see reply.js } }

class ScriptTable {
  constructor() {
    this.scripts = [];
    this.nextId = 1;
  }

  add(script) {
    if (!script || typeof script !== 'object' || !script.reply) throw new Error('a script needs a reply');
    if (script.path === undefined && script.prefix === undefined) throw new Error('a script needs path or prefix');
    const entry = { ...script, id: this.nextId++, used: 0 };
    this.scripts.push(entry);
    return entry.id;
  }

  clear() {
    this.scripts = [];
  }

  // The reply for a request, or null when nothing is scripted for it.
  take(method, pathname, host) {
    for (let i = this.scripts.length - 1; i >= 0; i--) {
      const s = this.scripts[i];
      if (s.method !== undefined && s.method !== method) continue;
      if (s.host !== undefined && s.host !== host) continue;
      if (s.path !== undefined ? s.path !== pathname : !pathname.startsWith(s.prefix)) continue;
      s.used += 1;
      if (s.times !== undefined && s.used >= s.times) this.scripts.splice(i, 1);
      return s.reply;
    }
    return null;
  }
}

module.exports = { ScriptTable };
