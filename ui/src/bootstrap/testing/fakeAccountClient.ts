// A scripted stand-in for the service calls of the bootstrap and sign-in:
// each call is recorded with the token of the client that made it and
// answered by the test's handler (which throws to fail).
// Touches: nothing outside itself.
import { ApiError, type ClientOptions } from "../../api";
import type { AccountClient, ClientFor, User } from "../clients";

export interface AccountCall {
  method: "me" | "logout" | "start" | "verify" | "mfa";
  token: string | null;
  args: unknown[];
}

type Handler = (token: string | null, ...args: any[]) => unknown;

export const testUser: User = {
  id: "u1",
  email: "ada@example.com",
  quotaBytes: 10_000_000_000,
  usedBytes: 1_000_000,
  createdAt: 1_700_000_000,
};

export class FakeAccountService {
  readonly calls: AccountCall[] = [];
  readonly handlers: Record<AccountCall["method"], Handler> = {
    me: () => testUser,
    logout: () => undefined,
    start: () => ({ challengeId: "challenge-1", expiresAt: 1_800_000_000 }),
    verify: () => ({ mfaRequired: false, token: "token-new", expiresAt: 1_800_000_000, user: testUser }),
    mfa: () => undefined,
  };

  on(method: AccountCall["method"], handler: Handler): this {
    this.handlers[method] = handler;
    return this;
  }

  of(method: AccountCall["method"]): AccountCall[] {
    return this.calls.filter((call) => call.method === method);
  }

  private async call(method: AccountCall["method"], token: string | null, args: unknown[]): Promise<any> {
    this.calls.push({ method, token, args });
    await Promise.resolve();
    return this.handlers[method](token, ...args);
  }

  readonly clientFor: ClientFor = (token) => {
    const client = {
      me: (options?: ClientOptions) => this.call("me", token, options === undefined ? [] : [options]),
      logout: () => this.call("logout", token, []),
      start: (input: unknown) => this.call("start", token, [input]),
      verify: (input: unknown) => this.call("verify", token, [input]),
      mfa: (code: string) => this.call("mfa", token, [code]),
    };
    return client as unknown as AccountClient;
  };
}

export const offline = () => {
  throw new ApiError(0, "network");
};
