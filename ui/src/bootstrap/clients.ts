// The service calls the bootstrap and the sign-in screen make, and the
// fresh client each one uses for the token at hand (default endpoint, no
// confirmation requester). Tests hand in their own factory.
// Touches: pure logic (the client reaches the shell through api/).
import { ApiClient, serviceApiBaseUrl } from "../api";

export type AccountClient = Pick<ApiClient, "me" | "logout" | "start" | "verify" | "mfa">;
export type ClientFor = (token: string | null) => AccountClient;

export const defaultClientFor: ClientFor = (token) => new ApiClient(serviceApiBaseUrl, token);

export type User = Awaited<ReturnType<AccountClient["me"]>>;
