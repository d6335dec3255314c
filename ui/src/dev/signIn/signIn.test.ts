// @vitest-environment node
// The bootstrap in headless Chromium against the local service: the page
// runs outside the shell with a stand-in bridge that keeps the token in the
// page's storage, and its service requests are forwarded to the service.
// Signs in with the e-mailed code, reloads into the signed-in frame, turns
// two-step verification on (confirming by e-mail first), signs out, signs in
// again with an upper-case backup code and signs its own session out from
// the sessions list (confirming with an authenticator code).
import type { Page } from "playwright-core";
import { screenshotFolder } from "../gallery/galleryServer.mjs";
import { browserFound as found, chromiumPath, openServicePage, type ServicePage } from "../gallery/servicePage.mjs";
import { scanQrCode } from "./qrScan.mjs";
import { totpAt } from "./totp.mjs";

const browserFound = found();
if (!browserFound) console.warn(`sign-in browser test skipped: ${chromiumPath} is not installed`);

const email = "ada@example.com";
const code = "314159";
const seed = { accounts: [{ email, code }] };

describe.skipIf(!browserFound)("sign-in in headless Chromium", () => {
  let opened: ServicePage | undefined;
  let page: Page;

  beforeAll(async () => {
    opened = await openServicePage({ pageFile: "signin.html", seed, profilePrefix: "velun-signin-profile-" });
    page = opened.page;
  }, 180_000);

  afterAll(async () => {
    await opened?.close();
  });

  // The signed-in frame, not the code step (which also names the address).
  async function signedIn() {
    await page.getByRole("button", { name: "Account menu", exact: true }).waitFor();
    await page.getByText(email).first().waitFor();
  }

  async function signInWithEmailCode() {
    await page.getByLabel("Email", { exact: true }).fill(email);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByLabel("Email code").fill(code);
  }

  it("signs in, turns two-step verification on, signs in with a backup code and revokes its own session", async () => {
    await signInWithEmailCode();
    await signedIn();

    await page.reload();
    await signedIn();
    await page.screenshot({ path: `${screenshotFolder()}/signed-in-frame.png`, fullPage: true });

    await page.getByRole("button", { name: "Account menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "Security…" }).click();
    await page.getByRole("button", { name: "Turn on two-step verification" }).click();
    // Setting it up is a protected change: the service asks for a fresh
    // confirmation, which goes by e-mail while no second factor exists.
    const stepUp = page.getByRole("dialog", { name: "Confirm action" });
    // Confirm is enabled once the code has been sent; sending clears the field.
    await page.waitForFunction(() => {
      const confirm = document.querySelector<HTMLButtonElement>(".step-up-dialog button[type=submit]");
      return confirm !== null && !confirm.disabled;
    });
    await stepUp.getByLabel("Email code").fill(code);
    await stepUp.getByRole("button", { name: "Confirm" }).click();
    await page.getByRole("img", { name: "QR code for your authenticator app" }).waitFor();
    await page.screenshot({ path: `${screenshotFolder()}/totp-setup.png`, fullPage: true });
    const secret = (await page.locator(".totp-secret").textContent())!.replace(/ /g, "");
    expect(secret).toMatch(/^[A-Z2-7]{32}$/);
    // The drawn code is what an authenticator app reads: decoded from the
    // screen, it is the service's otpauth URI for this secret.
    const qrImage = `${screenshotFolder()}/totp-qr.png`;
    await page.getByRole("img", { name: "QR code for your authenticator app" }).screenshot({ path: qrImage });
    expect(scanQrCode(qrImage)).toBe(`otpauth://totp/${encodeURIComponent(`Velun:${email}`)}?secret=${secret}&issuer=Velun`);
    await page.getByLabel("Authenticator code").fill(totpAt(secret, Date.now()));
    await page.getByRole("button", { name: "Confirm" }).click();
    const firstCode = page.locator(".backup-codes code").first();
    await firstCode.waitFor();
    const backupCode = (await firstCode.textContent())!;
    await page.getByLabel("I saved the codes").check();
    await page.getByRole("button", { name: "Done" }).click();

    await page.getByRole("button", { name: "Account menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await signInWithEmailCode();
    const twoStep = page.getByLabel("Authenticator or backup code");
    await twoStep.fill(`${backupCode.slice(0, 4).toUpperCase()}-${backupCode.slice(4).toUpperCase()}`);
    expect(await twoStep.inputValue()).toBe(backupCode);
    await page.getByRole("button", { name: "Sign in" }).click();
    await signedIn();

    await page.getByRole("button", { name: "Account menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "Security…" }).click();
    // The device name comes isolated, as every name set inside a sentence.
    await page.getByRole("button", { name: "Sign out: \u2068Harness laptop\u2069" }).click();
    await page.getByRole("group", { name: "Confirm sign-out" }).getByRole("button", { name: "Confirm sign-out" }).click();
    const confirmByApp = page.getByRole("dialog", { name: "Confirm action" });
    await confirmByApp.getByLabel("Authenticator code").fill(totpAt(secret, Date.now()));
    await confirmByApp.getByRole("button", { name: "Confirm" }).click();
    await page.getByRole("button", { name: "Continue" }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("harness.sessionToken"))).toBeNull();
  }, 120_000);
});
