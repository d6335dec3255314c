// The development service's demo model, so that the page's tests can check
// its replies against the page's own tool contract. Never part of the
// shipped page.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
export const { demoEvents } = require("../../../../test-service/routes/demo_model.js");
