// The service's own authenticator-code function (RFC 6238), so that the
// browser test computes the codes an authenticator app would show.
// Never part of the shipped page.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
export const { totpAt } = require("../../../../test-service/cloud/security.js");
