export interface LocalService {
  // https://127.0.0.1:<port>, the API and the presigned storage URLs alike.
  baseUrl: string;
  // fetch over TLS verified against the service's throw-away CA.
  fetch: typeof globalThis.fetch;
  // A control-port request; rejects unless the answer is 200.
  control: (method: string, path: string, body?: unknown) => Promise<unknown>;
  stop: () => Promise<void>;
}

export function startLocalService(): Promise<LocalService>;
