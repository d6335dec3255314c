// Node side of the browser tests that run a development page against the
// local service, in plain JavaScript like galleryServer.mjs: starts the
// service with a seed, builds and serves the page, opens it in headless
// Chromium (a persistent context, so that the page's storage lives across
// reloads) and forwards the page's service requests to the service.
import { chromium } from "playwright-core";
import { startLocalService } from "../../api/contract/localService.mjs";
import { buildAndServePage, fileExists, freshFolder, removeFolder } from "./galleryServer.mjs";

export const chromiumPath = "/usr/bin/chromium";

export function browserFound() {
  return fileExists(chromiumPath);
}

// Answers a request for https://api.velun.app/... from the service.
async function forward(service, route) {
  const request = route.request();
  const url = new URL(request.url());
  const headers = {};
  for (const name of ["authorization", "content-type", "accept"]) {
    const value = await request.headerValue(name);
    if (value !== null) headers[name] = value;
  }
  const response = await service.fetch(`${service.baseUrl}${url.pathname}${url.search}`, {
    method: request.method(),
    headers,
    body: request.postDataBuffer() ?? undefined,
  });
  await route.fulfill({
    status: response.status,
    headers: { "content-type": response.headers.get("content-type") ?? "application/json" },
    body: await response.text(),
  });
}

// Opens pageFile (a page of ui/, e.g. "sharing.html") once its harness is
// ready; the service is reset with seed first, and the page's local storage
// holds the given items before its scripts run. close() ends everything that
// was started; a failure half-way ends it before it is thrown.
export async function openServicePage({ pageFile, seed, profilePrefix, storage = {} }) {
  const opened = { service: undefined, seeded: undefined, page: undefined };
  let served;
  let profileDir = "";
  let context;
  opened.close = async () => {
    await context?.close();
    await served?.close();
    await opened.service?.stop();
    removeFolder(profileDir);
  };
  try {
    opened.service = await startLocalService();
    opened.seeded = await opened.service.control("POST", "/reset", seed);
    served = await buildAndServePage(pageFile);
    profileDir = freshFolder(profilePrefix);
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumPath,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
      viewport: { width: 1100, height: 900 },
      timeout: 60_000,
    });
    // The page's service requests go to the local service instead.
    await context.route("https://api.velun.app/**", (route) => forward(opened.service, route));
    await context.addInitScript((items) => {
      for (const [key, value] of Object.entries(items)) globalThis.localStorage.setItem(key, value); // runs in the page
    }, storage);
    opened.page = context.pages()[0] ?? (await context.newPage());
    await opened.page.goto(served.url);
    await opened.page.waitForSelector("body[data-harness-ready]", { timeout: 60_000 });
  } catch (error) {
    await opened.close();
    throw error;
  }
  return opened;
}
