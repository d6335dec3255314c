// Where the service API lives. The host is fixed when the page is built: the
// native build passes its own service host setting as VITE_VELUN_SERVICE_HOST
// so that the page and the native transport's allow-list name the same host.
// Touches: pure logic.

const builtHost: unknown = import.meta.env.VITE_VELUN_SERVICE_HOST;

export const serviceHost: string = typeof builtHost === "string" && builtHost !== "" ? builtHost : "api.velun.app";

export const serviceApiBaseUrl = `https://${serviceHost}`;
