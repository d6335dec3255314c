'use strict';
// The service's clock: real time plus an offset that the control port can
// move forward, so that leases, presigned URLs, sign-in codes and the trash
// can be made to expire without waiting.

function createClock() {
  let offset = 0;
  return {
    now: () => Date.now() + offset,
    advance(ms) {
      offset += ms;
    },
    reset() {
      offset = 0;
    },
    offset: () => offset,
  };
}

module.exports = { createClock };
