import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api";
import { FakeAccountService } from "../../bootstrap/testing/fakeAccountClient";
import { catalogue, errorText } from "../../i18n";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { SignInScreen } from "./SignInScreen";

withFakeShell();

let service: FakeAccountService;
let onSession: ReturnType<typeof vi.fn<(token: string) => void>>;
const texts = () => catalogue();

beforeEach(() => {
  service = new FakeAccountService();
  onSession = vi.fn<(token: string) => void>();
  shell().handle("device_name", () => "Ada's laptop");
  shell().handle("session_save", () => null);
});

afterEach(cleanup);

function renderScreen(notice: { error: unknown } | null = null) {
  render(<SignInScreen notice={notice} onSession={onSession} clientFor={service.clientFor} />);
}

async function requestCode(email = " Ada@Example.com ") {
  fireEvent.change(screen.getByLabelText(texts().common.email), { target: { value: email } });
  fireEvent.click(screen.getByRole("button", { name: texts().common.next }));
  return screen.findByLabelText(texts().signIn.emailCode);
}

async function reachTwoStep() {
  service.on("verify", () => ({ mfaRequired: true, token: "pending", expiresAt: 1, user: { id: "u1", email: "a@b.c" } }));
  renderScreen();
  fireEvent.change(await requestCode(), { target: { value: "123456" } });
  return screen.findByLabelText(texts().signIn.mfaCode);
}

const settle = () => act(async () => {});

describe("e-mail code", () => {
  it("signs in when six digits are pasted, storing the token before handing it on", async () => {
    renderScreen();
    const field = await requestCode();
    expect(screen.getByText("ada@example.com")).toBeTruthy();
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "12 34 56" } });
    await settle();
    expect(service.of("start")[0]?.args).toEqual([{ email: "Ada@Example.com" }]);
    expect(service.of("verify")[0]?.args).toEqual([
      { challengeId: "challenge-1", code: "123456", deviceName: "Ada's laptop" },
    ]);
    expect(shell().sent("session_save")).toEqual([{ token: "token-new" }]);
    expect(onSession).toHaveBeenCalledWith("token-new");
  });

  it.each([
    ["", texts().mfa.enterEmailCode],
    ["123", texts().mfa.invalidCode],
  ])("refuses %j without a request", async (code, message) => {
    renderScreen();
    const field = await requestCode();
    fireEvent.change(field, { target: { value: code } });
    fireEvent.click(screen.getByRole("button", { name: texts().signIn.signIn }));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(service.of("verify")).toEqual([]);
  });

  it("says a new code was sent and shows a wrong code at the code field", async () => {
    service.on("verify", () => {
      throw new ApiError(400, "invalid_code");
    });
    renderScreen();
    await requestCode();
    fireEvent.click(screen.getByRole("button", { name: texts().signIn.sendNewCode }));
    expect(await screen.findByText(texts().signIn.newCodeSent)).toBeTruthy();
    fireEvent.change(screen.getByLabelText(texts().signIn.emailCode), { target: { value: "654321" } });
    expect((await screen.findByRole("alert")).textContent).toBe(errorText("invalid_code"));
    expect(onSession).not.toHaveBeenCalled();
  });

  it("keeps the invitation field with its error and sends the trimmed invitation next time", async () => {
    service.on("start", (_token, input) => {
      if (!input.inviteCode) throw new ApiError(403, "invite_required");
      if (input.inviteCode !== "GOOD-CODE") throw new ApiError(403, "invalid_invite");
      return { challengeId: "c2", expiresAt: 1 };
    });
    renderScreen();
    fireEvent.change(screen.getByLabelText(texts().common.email), { target: { value: "ada@example.com" } });
    fireEvent.click(screen.getByRole("button", { name: texts().common.next }));
    const invite = await screen.findByLabelText(texts().signIn.inviteCode);
    fireEvent.change(invite, { target: { value: "BAD" } });
    fireEvent.click(screen.getByRole("button", { name: texts().common.next }));
    await settle();
    expect(screen.getByLabelText(texts().signIn.inviteCode)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(errorText("invalid_invite"));
    fireEvent.change(invite, { target: { value: " GOOD-CODE " } });
    fireEvent.click(screen.getByRole("button", { name: texts().common.next }));
    expect(await screen.findByLabelText(texts().signIn.emailCode)).toBeTruthy();
    expect(service.of("start")[2]?.args).toEqual([{ email: "ada@example.com", inviteCode: "GOOD-CODE" }]);
  });

  it("retries only the storing after a failed save, with the same token", async () => {
    let failures = 1;
    shell().handle("session_save", () => {
      if (failures-- > 0) throw "keychain_failed";
      return null;
    });
    renderScreen();
    fireEvent.change(await requestCode(), { target: { value: "123456" } });
    const retry = await screen.findByRole("button", { name: texts().signIn.retrySession });
    expect(screen.getByRole("alert").textContent).toBe(errorText("keychain_failed"));
    fireEvent.click(retry);
    await settle();
    expect(shell().sent("session_save")).toEqual([{ token: "token-new" }, { token: "token-new" }]);
    expect(service.of("verify")).toHaveLength(1);
    expect(onSession).toHaveBeenCalledWith("token-new");
  });

  it("leaves a save that keeps failing through Back, which logs the verified session out", async () => {
    shell().handle("session_save", () => {
      throw "keychain_failed";
    });
    const order: string[] = [];
    service.on("logout", (token) => void order.push(`logout ${token}`));
    renderScreen();
    fireEvent.change(await requestCode(), { target: { value: "123456" } });
    await screen.findByRole("button", { name: texts().signIn.retrySession });
    fireEvent.click(screen.getByRole("button", { name: texts().common.back }));
    expect(await screen.findByLabelText(texts().common.email)).toBeTruthy();
    expect(order).toEqual(["logout token-new"]);
    expect(onSession).not.toHaveBeenCalled();
  });

  it("shows the root's notice above the form", () => {
    renderScreen({ error: new ApiError(500, "internal_error") });
    expect(screen.getByRole("alert").textContent).toBe(errorText("internal_error"));
  });
});

describe("two-step verification", () => {
  it.each([
    ["12 34 56", "123456"],
    ["ABCD-EFGH", "abcdefgh"],
  ])("sends %j as %j with the pending token", async (typed, sent) => {
    const field = await reachTwoStep();
    expect(screen.getByRole("heading").textContent).toBe(texts().signIn.mfaTitle);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: texts().signIn.signIn }));
    await settle();
    expect(service.of("mfa")).toEqual([{ method: "mfa", token: "pending", args: [sent] }]);
    expect(shell().sent("session_save")).toEqual([{ token: "pending" }]);
    expect(onSession).toHaveBeenCalledWith("pending");
  });

  it("refuses a five-digit code without a request", async () => {
    const field = await reachTwoStep();
    fireEvent.change(field, { target: { value: "12345" } });
    fireEvent.click(screen.getByRole("button", { name: texts().signIn.signIn }));
    expect((await screen.findByRole("alert")).textContent).toBe(texts().mfa.invalidCode);
    expect(service.of("mfa")).toEqual([]);
  });

  it("logs the pending session out before going back", async () => {
    const order: string[] = [];
    service.on("logout", (token) => void order.push(`logout ${token}`));
    await reachTwoStep();
    fireEvent.click(screen.getByRole("button", { name: texts().common.back }));
    expect(await screen.findByLabelText(texts().common.email)).toBeTruthy();
    expect(order).toEqual(["logout pending"]);
  });

  it("starts over after too many attempts, reporting a failed pending logout on the console only", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    service.on("mfa", () => {
      throw new ApiError(429, "too_many_attempts");
    });
    service.on("logout", () => {
      throw new ApiError(0, "network");
    });
    const field = await reachTwoStep();
    fireEvent.change(field, { target: { value: "123456" } });
    fireEvent.click(screen.getByRole("button", { name: texts().signIn.signIn }));
    expect((await screen.findByRole("alert")).textContent).toBe(texts().mfa.signInAgain);
    expect(screen.getByLabelText(texts().common.email)).toBeTruthy();
    expect(service.of("logout")[0]?.token).toBe("pending");
    expect(warn.mock.calls).toEqual([["Nie udało się unieważnić oczekującej sesji logowania."]]);
    warn.mockRestore();
  });

  it("shows a wrong two-step code as the one-time-code text", async () => {
    service.on("mfa", () => {
      throw new ApiError(400, "invalid_code");
    });
    const field = await reachTwoStep();
    fireEvent.change(field, { target: { value: "123456" } });
    fireEvent.click(screen.getByRole("button", { name: texts().signIn.signIn }));
    expect((await screen.findByRole("alert")).textContent).toBe(texts().mfa.invalidCode);
    expect(onSession).not.toHaveBeenCalled();
  });
});
