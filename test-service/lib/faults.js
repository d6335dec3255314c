'use strict';
// Fault rules: what to do to the next requests that match, on the cloud API
// and on object storage alike. A rule is plain JSON set over the control port:
//
//   method   "PUT" | omitted for any
//   path     "/exact/path" (without the query) | prefix: "/storage/o/"
//   query    {name: value, ...}: each listed query field must have that value
//   skip     n matches pass untouched before the rule applies (default 0)
//   times    n uses before the rule retires | omitted for unlimited
//   hold     true: keep the request until released (POST /faults/<id>/release),
//            then go on with the rest of the rule
//   delayMs  wait this long before handling the request
//   drop     "before": drop the connection, nothing applied
//            "after": apply the request (store the object, make the change),
//            then drop the connection instead of answering
//   status   answer this status without applying anything; the API answers
//            {"error": code} ({} when code is omitted), storage answers an XML
//            error (no <Code> when omitted); retryAfter adds a Retry-After
//
// The most recently added rule that matches wins. Rules are kept after they
// retire, so that their counts can still be read and their held requests
// released.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const RULE_KEYS = new Set(['method', 'path', 'prefix', 'query', 'skip', 'times', 'hold', 'delayMs', 'drop',
  'status', 'code', 'retryAfter']);

function checkRule(rule) {
  if (!rule || typeof rule !== 'object') throw new Error('a fault rule is an object');
  for (const key of Object.keys(rule)) if (!RULE_KEYS.has(key)) throw new Error(`unknown fault key ${key}`);
  if (rule.path === undefined && rule.prefix === undefined) throw new Error('a fault rule needs path or prefix');
  if (rule.drop !== undefined && rule.drop !== 'before' && rule.drop !== 'after') {
    throw new Error('drop is "before" or "after"');
  }
  if (rule.status !== undefined && rule.drop !== undefined) throw new Error('a rule answers a status or drops, not both');
}

class FaultTable {
  constructor() {
    this.rules = [];
    this.nextId = 1;
    this.waiters = [];
  }

  add(rule) {
    checkRule(rule);
    const entry = { ...rule, id: this.nextId++, seen: 0, applied: 0, held: [], retired: false };
    this.rules.push(entry);
    return entry.id;
  }

  get(id) {
    return this.rules.find((r) => r.id === id) || null;
  }

  // The rule that applies to a request, counted as used; null when none does.
  take(method, pathname, searchParams) {
    for (let i = this.rules.length - 1; i >= 0; i--) {
      const r = this.rules[i];
      if (r.retired) continue;
      if (r.method !== undefined && r.method !== method) continue;
      if (r.path !== undefined ? r.path !== pathname : !pathname.startsWith(r.prefix)) continue;
      if (r.query && Object.entries(r.query).some(([k, v]) => searchParams.get(k) !== String(v))) continue;
      r.seen += 1;
      if (r.seen <= (r.skip || 0)) continue;
      r.applied += 1;
      if (r.times !== undefined && r.applied >= r.times) r.retired = true;
      this.notify();
      return r;
    }
    return null;
  }

  // Resolves true when the rule's held request is released, false when it is
  // to be dropped (a reset).
  hold(rule) {
    return new Promise((resolve) => {
      rule.held.push(resolve);
      this.notify();
    });
  }

  release(id, count) {
    const rule = this.get(id);
    if (!rule) return null;
    const released = rule.held.splice(0, count ?? rule.held.length);
    for (const resolve of released) resolve(true);
    this.notify();
    return released.length;
  }

  // What the control port shows of a rule.
  view(rule) {
    const { held, seen, ...rest } = rule;
    return { ...rest, held: held.length };
  }

  list() {
    return this.rules.map((r) => this.view(r));
  }

  // Resolves with the rule once it holds at least `held` requests and has
  // applied at least `applied` times; null when that did not happen in time.
  wait(id, { held = 0, applied = 0 }, timeoutMs) {
    const ready = () => {
      const rule = this.get(id);
      return rule && rule.held.length >= held && rule.applied >= applied ? rule : null;
    };
    if (ready()) return Promise.resolve(this.view(ready()));
    return new Promise((resolve) => {
      const waiter = { ready, resolve: (rule) => resolve(rule && this.view(rule)) };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve(null);
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  notify() {
    this.waiters = this.waiters.filter((w) => {
      const rule = w.ready();
      if (!rule) return true;
      clearTimeout(w.timer);
      w.resolve(rule);
      return false;
    });
  }

  // Forgets every rule; held requests go on (release) or are dropped.
  clear({ drop = false } = {}) {
    for (const rule of this.rules) for (const resolve of rule.held.splice(0)) resolve(!drop);
    this.rules = [];
    for (const w of this.waiters) {
      clearTimeout(w.timer);
      w.resolve(null);
    }
    this.waiters = [];
  }
}

// Carries out the parts of a rule that come before the request is handled.
// Answers 'served' when the rule answered or dropped the request itself,
// else {dropAfter} for the handler.
async function applyFault(faults, rule, req, res, answer) {
  if (rule.hold && !(await faults.hold(rule))) {
    req.socket.destroy();
    return 'served';
  }
  if (rule.delayMs) await sleep(rule.delayMs);
  if (res.destroyed) return 'served';
  if (rule.drop === 'before') {
    req.socket.destroy();
    return 'served';
  }
  if (rule.status !== undefined) {
    req.resume();
    answer(rule);
    return 'served';
  }
  return { dropAfter: rule.drop === 'after' };
}

module.exports = { FaultTable, applyFault };
