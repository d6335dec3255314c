// Where the service API lives. The host is fixed when the page is built: the
// native build passes its own service host setting as VITE_VELUN_SERVICE_HOST
// so that the page and the native transport's allow-list name the same host.
// Touches: pure logic.

const builtHost: unknown = import.meta.env.VITE_VELUN_SERVICE_HOST;

export const serviceHost: string = typeof builtHost === "string" && builtHost !== "" ? builtHost : "api.velun.app";

export const serviceApiBaseUrl = `https://${serviceHost}`;

// The public host of share and upload links, fixed at build time in the same
// way (the native build passes VITE_VELUN_SHARE_HOST).
const builtShareHost: unknown = import.meta.env.VITE_VELUN_SHARE_HOST;

export const shareHost: string =
  typeof builtShareHost === "string" && builtShareHost !== "" ? builtShareHost : "share.velun.app";

// The product's web host, fixed at build time in the same way (the native
// build passes VITE_VELUN_WEB_HOST).
const builtWebHost: unknown = import.meta.env.VITE_VELUN_WEB_HOST;

export const webHost: string = typeof builtWebHost === "string" && builtWebHost !== "" ? builtWebHost : "velun.app";
