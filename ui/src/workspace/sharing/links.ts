// The public links the service hands out for shares ("/s/<id>") and upload
// requests ("/u/<id>"): only a plain https address on the public share-link
// host, with nothing but the expected path, is ever shown to the user, and
// only as the very text its parsed form gives: a link the parser would tidy
// (a trailing space or line break, backslashes) could be copied apart.
// Touches: pure logic.
import { shareHost } from "../../api/config";

export function isPublicLink(url: string, prefix: "/s/" | "/u/", id: string, host: string = shareHost): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return (
    parsed.href === url &&
    parsed.protocol === "https:" &&
    parsed.hostname === host.toLowerCase() &&
    parsed.port === "" &&
    parsed.username === "" &&
    parsed.password === "" &&
    parsed.search === "" &&
    parsed.hash === "" &&
    !url.includes("?") &&
    !url.includes("#") &&
    parsed.pathname === prefix + id
  );
}

// Listeners per user, called after each successful creation. A listener
// that throws is reported on the console and does not stop the others.
export class CreatedListeners<T> {
  private readonly byUser = new Map<string, Set<(event: T) => void>>();

  constructor(private readonly failureText: string) {}

  add(userId: string, listener: (event: T) => void): () => void {
    // Each registration is its own entry, also for the same function twice.
    const entry = (event: T) => listener(event);
    let set = this.byUser.get(userId);
    if (!set) {
      set = new Set();
      this.byUser.set(userId, set);
    }
    set.add(entry);
    return () => {
      set.delete(entry);
      if (set.size === 0 && this.byUser.get(userId) === set) this.byUser.delete(userId);
    };
  }

  // The listeners registered now; `notify` later calls those still registered.
  snapshot(userId: string): (event: T) => void {
    const set = this.byUser.get(userId);
    const taken = set ? [...set] : [];
    return (event: T) => {
      for (const listener of taken) {
        if (!this.byUser.get(userId)?.has(listener)) continue;
        try {
          listener(event);
        } catch (error) {
          console.error(this.failureText, error);
        }
      }
    };
  }
}

export function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signal.reason ?? new DOMException("Aborted", "AbortError");
}
