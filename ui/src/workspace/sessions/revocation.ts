// Listeners told when the user revokes the session this page is using
// from the sessions list.
// Touches: pure logic.

type Listener = () => void;

export interface RegisteredListener {
  call: () => void;
  // False once its registration has been removed.
  registered: () => boolean;
}

const listeners = new Map<string, Set<Listener>>();

// Registers a listener for one user; returns its removal.
export function onSessionRevoked(userId: string, listener: Listener): () => void {
  const forUser = listeners.get(userId) ?? new Set<Listener>();
  listeners.set(userId, forUser);
  const entry: Listener = () => listener();
  forUser.add(entry);
  return () => {
    forUser.delete(entry);
    if (forUser.size === 0 && listeners.get(userId) === forUser) listeners.delete(userId);
  };
}

// The user's listeners as they are now; each can tell whether it is still
// registered when its turn comes.
export function listenersOf(userId: string): RegisteredListener[] {
  const forUser = listeners.get(userId);
  return [...(forUser ?? [])].map((entry) => ({
    call: entry,
    registered: () => listeners.get(userId)?.has(entry) === true,
  }));
}

// Tells the user's listeners that their current session was revoked.
export function notifySessionRevoked(userId: string): void {
  for (const listener of listenersOf(userId)) if (listener.registered()) listener.call();
}
