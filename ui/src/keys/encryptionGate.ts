// The gate every encrypted operation awaits first: it resolves as soon as this
// computer holds the user's master key, and otherwise asks the signed-in
// window to open the key-setup sheet and waits for it. However many
// operations wait for one client and user, one setup runs and all of them
// share its outcome; each caller can leave on its own abort signal.
// Touches: pure logic; the native key status through ./native.
import { ApiError, ConfirmationCancelled } from "../api/errors";
import { localKeyStatus } from "./native";

// The error code of a key that is still absent after a setup.
export const key_missing = "key_missing";

// Opens the key-setup sheet; resolves true when the user completed the setup,
// false when they cancelled or the signal aborted.
export type OpenSetup = (signal: AbortSignal) => Promise<boolean>;

interface Waiter {
  resolve: () => void;
  reject: (reason: unknown) => void;
  detach: () => void;
}

interface Flight {
  controller: AbortController;
  waiters: Set<Waiter>;
  settled: boolean;
}

interface Registration {
  openSetup: OpenSetup;
  active: boolean;
  flight: Flight | null;
}

type Outcome = { ok: true } | { ok: false; cause: unknown };

// Clients are compared by identity: a copy made with `withOptions` is another key.
const keySetupRegistry = new WeakMap<object, Map<string, Registration>>();

// The cancellation of a setup that nobody waits for any more, or whose
// registration went away. A fresh one for every use; the text is the same in
// every language because callers treat an AbortError as silence.
export function setupCancelledError(): DOMException {
  return new DOMException("Anulowano przygotowanie szyfrowania.", "AbortError");
}

function settleFlight(registration: Registration, flight: Flight, outcome: Outcome): void {
  if (flight.settled) return;
  flight.settled = true;
  if (registration.flight === flight) registration.flight = null;
  const waiters = [...flight.waiters];
  flight.waiters.clear();
  for (const waiter of waiters) {
    waiter.detach();
    if (outcome.ok) waiter.resolve();
    else waiter.reject(outcome.cause);
  }
}

function abortFlight(registration: Registration, flight: Flight): void {
  const reason = setupCancelledError();
  flight.controller.abort(reason);
  settleFlight(registration, flight, { ok: false, cause: reason });
}

function deactivateSetup(registration: Registration): void {
  registration.active = false;
  if (registration.flight !== null) abortFlight(registration, registration.flight);
}

async function runSetupFlight(client: object, userId: string, registration: Registration, flight: Flight): Promise<void> {
  const checkAlive = () => {
    const signal = flight.controller.signal;
    if (signal.aborted) throw signal.reason;
    if (!registration.active || keySetupRegistry.get(client)?.get(userId) !== registration) {
      throw setupCancelledError();
    }
  };
  try {
    checkAlive();
    const status = await localKeyStatus(userId);
    checkAlive();
    if (!status.hasLocalKey) {
      const completed = await registration.openSetup(flight.controller.signal);
      checkAlive();
      if (!completed) throw new ConfirmationCancelled();
      const after = await localKeyStatus(userId);
      checkAlive();
      if (!after.hasLocalKey) throw new ApiError(0, key_missing);
    }
    settleFlight(registration, flight, { ok: true });
  } catch (error) {
    settleFlight(registration, flight, { ok: false, cause: error });
  }
}

// Registers the opener of the key-setup sheet for a client and user,
// replacing (and cancelling the running setup of) an earlier one. Returns the
// removal.
export function registerKeySetup(client: object, userId: string, openSetup: OpenSetup): () => void {
  let users = keySetupRegistry.get(client);
  if (users === undefined) {
    users = new Map();
    keySetupRegistry.set(client, users);
  }
  const previous = users.get(userId);
  if (previous !== undefined) deactivateSetup(previous);
  const registration: Registration = { openSetup, active: true, flight: null };
  users.set(userId, registration);
  const registered = users;
  return () => {
    deactivateSetup(registration);
    if (registered.get(userId) === registration) registered.delete(userId);
    if (registered.size === 0 && keySetupRegistry.get(client) === registered) keySetupRegistry.delete(client);
  };
}

// Resolves when this computer holds the user's master key, opening the
// key-setup sheet when it does not. Rejects with ConfirmationCancelled when
// the user cancels, ApiError 0 "key_missing" when the key is still absent
// afterwards, ApiError 0 "account_unavailable" without a registration, and
// an AbortError when the caller's signal aborts or the registration goes away.
export async function ensureEncryptionKey(client: object, userId: string, signal?: AbortSignal | null): Promise<void> {
  if (signal?.aborted) throw signal.reason;
  const registration = keySetupRegistry.get(client)?.get(userId);
  if (registration === undefined || !registration.active) throw new ApiError(0, "account_unavailable");
  let flight = registration.flight;
  const startsFlight = flight === null;
  if (flight === null) {
    flight = { controller: new AbortController(), waiters: new Set(), settled: false };
    registration.flight = flight;
  }
  const joined = flight;
  let waiter: Waiter | undefined;
  const promise = new Promise<void>((resolve, reject) => {
    waiter = { resolve, reject, detach: () => {} };
  });
  const own = waiter!;
  joined.waiters.add(own);
  if (signal) {
    const onAbort = () => {
      own.detach();
      if (!joined.waiters.delete(own)) return;
      own.reject(signal.reason ?? setupCancelledError());
      if (joined.waiters.size === 0) abortFlight(registration, joined);
    };
    signal.addEventListener("abort", onAbort, { once: true });
    own.detach = () => signal.removeEventListener("abort", onAbort);
  }
  if (startsFlight && joined.waiters.has(own)) void runSetupFlight(client, userId, registration, joined);
  return promise;
}
