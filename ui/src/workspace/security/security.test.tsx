import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, ConfirmationCancelled } from "../../api";
import { catalogue, errorText } from "../../i18n";
import { isolatedSafeName } from "../../kit";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { onSessionRevoked } from "../sessions/revocation";
import { revokeSessionById } from "../sessions/revokeSession";
import { SessionsSettings } from "../sessions/SessionsSettings";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { groupSecret, SecuritySettings } from "./SecuritySettings";
import { backupCodes, fakeSecurityClient, otherSession, thisSession } from "./testing/fakeSecurityClient";

withFakeShell();
withModalDialogs();
afterEach(cleanup);

const texts = () => catalogue();
const matrix = { size: 21, modules: Array.from({ length: 441 }, (_, i) => i % 3 === 0) };

let client: ReturnType<typeof fakeSecurityClient>;
let onClose: ReturnType<typeof vi.fn<() => void>>;
let onValidity: ReturnType<typeof vi.fn<(validUntil: number | null) => void>>;

beforeEach(() => {
  client = fakeSecurityClient();
  onClose = vi.fn<() => void>();
  onValidity = vi.fn<(validUntil: number | null) => void>();
  shell().handle("qr_matrix", () => matrix);
  shell().handle("clipboard_write", () => null);
});

const openSheet = () =>
  render(<SecuritySettings client={client} userId="u1" onClose={onClose} onValidity={onValidity} />);
const button = (name: string) => screen.getByRole("button", { name });

async function turnOnUntilBackupCodes() {
  openSheet();
  fireEvent.click(await screen.findByRole("button", { name: texts().security.enableTotp }));
  const field = await screen.findByLabelText(texts().security.authenticatorCode);
  fireEvent.change(field, { target: { value: "123456" } });
  fireEvent.click(button(texts().common.confirm));
  await screen.findByText(texts().security.backupCodes);
}

describe("SecuritySettings", () => {
  it("reports the validity from the status and shows whether verification is on", async () => {
    openSheet();
    expect(await screen.findByText(texts().security.disabled)).toBeTruthy();
    expect(onValidity).toHaveBeenCalledWith(1_900_000_000_000);
  });

  it("turns verification on: drawn QR code, grouped key, then backup codes and no validity", async () => {
    openSheet();
    fireEvent.click(await screen.findByRole("button", { name: texts().security.enableTotp }));
    const qr = await screen.findByRole("img", { name: texts().security.qrLabel });
    expect(qr.getAttribute("class")).toContain("totp-qr");
    expect(shell().sent("qr_matrix")).toEqual([{ text: expect.stringMatching(/^otpauth:\/\/totp\//) }]);
    expect(screen.getByText("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP")).toBeTruthy();
    // The field takes the focus once the set-up's work has ended, which may
    // be a render after the code is drawn.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(texts().security.authenticatorCode)));
    fireEvent.change(screen.getByLabelText(texts().security.authenticatorCode), { target: { value: "12 34 56" } });
    fireEvent.click(button(texts().common.confirm));
    expect(await screen.findByText(texts().security.backupCodes)).toBeTruthy();
    expect(client.confirmTotp).toHaveBeenCalledWith("123456");
    expect(onValidity).toHaveBeenLastCalledWith(null);
    for (const code of backupCodes) expect(screen.getByText(code)).toBeTruthy();
  });

  it("refuses a five-digit code without a request", async () => {
    openSheet();
    fireEvent.click(await screen.findByRole("button", { name: texts().security.enableTotp }));
    fireEvent.change(await screen.findByLabelText(texts().security.authenticatorCode), { target: { value: "12345" } });
    fireEvent.click(button(texts().common.confirm));
    expect((await screen.findByRole("alert")).textContent).toBe(texts().mfa.invalidCode);
    expect(client.confirmTotp).not.toHaveBeenCalled();
  });

  it("stays open on Escape over the backup codes until they are marked saved", async () => {
    await turnOnUntilBackupCodes();
    const dialog = document.querySelector("dialog")!;
    const escape = () => fireEvent(dialog, new Event("cancel", { cancelable: true }));
    escape();
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(button(texts().common.copy));
    await act(async () => {});
    expect(shell().sent("clipboard_write")).toEqual([{ text: backupCodes.join("\n") }]);
    fireEvent.click(screen.getByLabelText(texts().security.savedCodes));
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("turns verification off after the warning question answered %s", async (answer, deletes) => {
    client.state.totpEnabled = true;
    shell().handle("plugin:dialog|message", () => answer);
    openSheet();
    fireEvent.click(await screen.findByRole("button", { name: texts().security.disableTotp }));
    await act(async () => {});
    expect(shell().sent("plugin:dialog|message")[0]).toMatchObject({
      message: texts().security.disableConfirm,
      title: texts().security.title,
      kind: "warning",
      okLabel: texts().security.disable,
      cancelLabel: texts().common.cancel,
    });
    expect(client.disableTotp).toHaveBeenCalledTimes(deletes);
    if (deletes) {
      // Also after the status has been read again.
      await waitFor(() => expect(client.security).toHaveBeenCalledTimes(2));
      expect(onValidity).toHaveBeenLastCalledWith(null);
      expect(await screen.findByText(texts().security.disabled)).toBeTruthy();
    }
  });

  it("keeps a refused confirmation silent and shows other failures", async () => {
    client.setupTotp.mockRejectedValueOnce(new ConfirmationCancelled());
    openSheet();
    fireEvent.click(await screen.findByRole("button", { name: texts().security.enableTotp }));
    await act(async () => {});
    expect(screen.queryByRole("alert")).toBeNull();
    client.setupTotp.mockRejectedValueOnce(new ApiError(429, "too_many_requests"));
    fireEvent.click(button(texts().security.enableTotp));
    expect((await screen.findByRole("alert")).textContent).toBe(texts().mfa.tooManyAttempts);
  });

  it("groups a 32-character key into eight groups of four", () => {
    const grouped = groupSecret("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    expect(grouped.split(" ")).toEqual(["ABCD", "EFGH", "IJKL", "MNOP", "QRST", "UVWX", "YZ23", "4567"]);
  });
});

describe("sessions", () => {
  const renderList = () =>
    render(<SessionsSettings client={client} userId="u1" disabled={false} onBusyChange={() => {}} />);
  const signOut = (device: string) => button(`${texts().sessions.logout}: ${isolatedSafeName(device)}`);
  const confirmBlock = () => within(screen.getByRole("group", { name: texts().sessions.confirm }));

  it("reports a session signed out elsewhere as not_found and reloads the list", async () => {
    renderList();
    await screen.findByText("Office");
    client.state.sessions = client.state.sessions.filter((session) => session.id !== otherSession);
    fireEvent.click(signOut("Office"));
    fireEvent.click(confirmBlock().getByRole("button", { name: texts().sessions.confirm }));
    expect((await screen.findByRole("alert")).textContent).toBe(errorText("not_found"));
    await act(async () => {});
    expect(screen.queryByText("Office")).toBeNull();
    expect(screen.queryByRole("group")).toBeNull();
    expect(client.revokeSession).not.toHaveBeenCalled();
  });

  it("signs out another device with a success text, and disables 'all others' once none is left", async () => {
    renderList();
    await screen.findByText("Office");
    fireEvent.click(signOut("Office"));
    expect(confirmBlock().getByText(texts().sessions.confirmOne(isolatedSafeName("Office")))).toBeTruthy();
    fireEvent.click(confirmBlock().getByRole("button", { name: texts().sessions.confirm }));
    expect(await screen.findByText(texts().sessions.revoked)).toBeTruthy();
    await act(async () => {});
    expect((button(texts().sessions.logoutOthers) as HTMLButtonElement).disabled).toBe(true);
  });

  it("clears a failed load's error once a reload succeeds", async () => {
    client.listSessions.mockRejectedValueOnce(new ApiError(500, "internal_error"));
    renderList();
    expect((await screen.findByRole("alert")).textContent).toBe(errorText("internal_error"));
    fireEvent.click(button(texts().sessions.refresh));
    await screen.findByText("Office");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows device names in the confirmation and the sign-out button's label through the safe display", async () => {
    const tricky = "Office\u202Eexe.txt\u200B";
    client.state.sessions = client.state.sessions.map((session) => (session.id === otherSession ? { ...session, deviceName: tricky } : session));
    renderList();
    const label = `${texts().sessions.logout}: ${isolatedSafeName(tricky)}`;
    fireEvent.click(await screen.findByRole("button", { name: label }));
    expect(confirmBlock().getByText(texts().sessions.confirmOne(isolatedSafeName(tricky)))).toBeTruthy();
    fireEvent.click(confirmBlock().getByRole("button", { name: texts().common.cancel }));
    fireEvent.click(button(texts().sessions.logoutOthers));
    expect(confirmBlock().getByText(texts().sessions.confirmOthers(isolatedSafeName(tricky), 1))).toBeTruthy();
  });

  it("ends in the local sign-out, not a success text, when this app's session is revoked", async () => {
    const revoked = vi.fn();
    const stop = onSessionRevoked("u1", revoked);
    renderList();
    await screen.findByText("Office");
    fireEvent.click(signOut("Ada's laptop"));
    expect(confirmBlock().getByText(texts().sessions.confirmCurrent)).toBeTruthy();
    fireEvent.click(confirmBlock().getByRole("button", { name: texts().sessions.confirm }));
    await act(async () => {});
    expect(revoked).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(texts().sessions.revoked)).toBeNull();
    stop();
  });

  it("refuses a malformed id before any request and runs every listener when one throws", async () => {
    await expect(revokeSessionById(client, "u1", "not-an-id")).rejects.toBeTruthy();
    expect(client.listSessions).not.toHaveBeenCalled();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const second = vi.fn();
    const stops = [
      onSessionRevoked("u1", () => {
        throw new Error("boom");
      }),
      onSessionRevoked("u1", second),
    ];
    await expect(revokeSessionById(client, "u1", thisSession)).resolves.toEqual({
      revoked: thisSession,
      current: true,
    });
    expect(second).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls).toEqual([["Nie udało się zakończyć lokalnej sesji po wylogowaniu urządzenia."]]);
    for (const stop of stops) stop();
    warn.mockRestore();
  });
});
