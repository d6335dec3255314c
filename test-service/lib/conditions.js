'use strict';
// Waiting for a condition on the service's state instead of polling it: a
// waiter is a predicate over the state, checked again at every change the
// service reports (changed()), answered once it holds or with null once its
// time limit passes, so that a test that waits for something that never
// happens fails with a message instead of hanging.

class Conditions {
  constructor() {
    this.waiters = new Set();
  }

  // Resolves with check()'s first truthy value, or null after timeoutMs.
  until(check, timeoutMs) {
    const now = check();
    if (now) return Promise.resolve(now);
    return new Promise((resolve) => {
      const waiter = { check, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters.delete(waiter);
        resolve(null);
      }, timeoutMs);
      this.waiters.add(waiter);
    });
  }

  changed() {
    for (const waiter of [...this.waiters]) {
      const value = waiter.check();
      if (!value) continue;
      clearTimeout(waiter.timer);
      this.waiters.delete(waiter);
      waiter.resolve(value);
    }
  }

  // Answers every waiter with null (the service is closing).
  clear() {
    for (const waiter of this.waiters) {
      clearTimeout(waiter.timer);
      waiter.resolve(null);
    }
    this.waiters.clear();
  }
}

module.exports = { Conditions };
