import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api";
import { catalogue } from "../../i18n";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { confirmWithPasskey, type PasskeyClient } from "./passkey";
import { passkeyCompleteEvent } from "./native";
import { StepUpDialog, type StepUpClient } from "./StepUpDialog";
import { useSignedInApi } from "./useSignedInApi";

withFakeShell();
withModalDialogs();
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const texts = () => catalogue();
const flush = () => act(async () => vi.advanceTimersByTimeAsync(0));

describe("useSignedInApi", () => {
  it("opens one dialog for requests that need confirmation together and answers both", async () => {
    const { result } = renderHook(() => useSignedInApi("token"));
    act(() => result.current.setValidUntil(Date.now() + 60_000));
    const requester = result.current.api.requestConfirmation!;
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = requester();
      second = requester();
    });
    expect(result.current.open).toBe(true);
    expect(result.current.validUntil).toBeNull();
    expect(result.current.rawApi.requestConfirmation).toBeNull();
    act(() => result.current.close(Date.now() + 300_000));
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(result.current.open).toBe(false);
  });

  it("answers waiting requests no when cancelled or when the window goes away", async () => {
    const { result, unmount } = renderHook(() => useSignedInApi("token"));
    let cancelled!: Promise<boolean>;
    act(() => void (cancelled = result.current.api.requestConfirmation!()));
    act(() => result.current.close(null));
    await expect(cancelled).resolves.toBe(false);
    let abandoned!: Promise<boolean>;
    act(() => void (abandoned = result.current.api.requestConfirmation!()));
    unmount();
    await expect(abandoned).resolves.toBe(false);
  });

  it("clears the validity end when it is reached", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useSignedInApi("token"));
    act(() => result.current.setValidUntil(Date.now() + 5000));
    act(() => void vi.advanceTimersByTime(4999));
    expect(result.current.validUntil).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current.validUntil).toBeNull();
  });
});

const goodCode = `${"a".repeat(42)}A`;
const badCode = (n: number) => `${"b".repeat(41)}${n}A`;

function passkeyService(expiresInMs = 600_000) {
  const good = new Set<string>([goodCode]);
  let last = "";
  const client = {
    requestPasskeyConfirmation: vi.fn(async () => ({
      requestId: "req-1",
      url: "https://velun.test/confirm",
      expiresAt: Date.now() + expiresInMs,
    })),
    completePasskeyConfirmation: vi.fn(async (_id: string, code: string) => {
      last = code;
      if (!good.has(code)) throw new ApiError(400, "invalid_code");
    }),
    passkeyConfirmationStatus: vi.fn(async () => ({
      status: good.has(last) ? ("completed" as const) : ("pending" as const),
      purpose: "confirm" as const,
      expiresAt: 0,
      stepUpValidUntil: 4242,
    })),
  };
  return client;
}

describe("confirmWithPasskey", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shell().handle("desktop_open_confirmation", () => null);
    shell().handle("desktop_finish_confirmation", () => null);
  });

  async function started(client: PasskeyClient, signal = new AbortController().signal) {
    const outcome = confirmWithPasskey(client, signal);
    outcome.catch(() => undefined);
    await flush();
    return { outcome };
  }
  const send = async (code: unknown) => {
    shell().emit(passkeyCompleteEvent, code);
    await flush();
  };

  it("confirms after four bad codes, opening the browser page and finishing once", async () => {
    const client = passkeyService();
    const { outcome } = await started(client);
    expect(shell().sent("desktop_open_confirmation")).toEqual([
      { url: "https://velun.test/confirm", expiresAt: expect.any(Number) },
    ]);
    for (const n of [1, 2, 3, 4]) await send(badCode(n));
    await send("not a code");
    await send(goodCode);
    await expect(outcome).resolves.toBe(4242);
    expect(shell().sent("desktop_finish_confirmation")).toEqual([{ requestId: "req-1" }]);
    await send(goodCode);
    expect(client.completePasskeyConfirmation).toHaveBeenCalledTimes(5);
  });

  it("ends with the fifth bad code's error", async () => {
    const client = passkeyService();
    const { outcome } = await started(client);
    for (const n of [1, 2, 3, 4, 5]) await send(badCode(n));
    await expect(outcome).rejects.toMatchObject({ code: "invalid_code" });
  });

  it("fails a completion that is not a finished confirmation as verification_failed on the fifth try", async () => {
    const client = passkeyService();
    client.completePasskeyConfirmation.mockImplementation(async () => {});
    const { outcome } = await started(client);
    for (const n of [1, 2, 3, 4, 5]) await send(badCode(n));
    await expect(outcome).rejects.toMatchObject({ code: "verification_failed" });
  });

  it("queues codes arriving while one is checked: the real code after forged ones still confirms", async () => {
    const client = passkeyService();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const check = client.completePasskeyConfirmation.getMockImplementation()!;
    client.completePasskeyConfirmation.mockImplementationOnce(async (id, code) => {
      await gate;
      return check(id, code);
    });
    const { outcome } = await started(client);
    await send(badCode(1));
    // Forged links race the real one: a repeated code is checked once.
    for (const code of [badCode(2), badCode(2), badCode(1), goodCode]) await send(code);
    expect(client.completePasskeyConfirmation).toHaveBeenCalledTimes(1);
    release();
    await flush();
    await expect(outcome).resolves.toBe(4242);
    expect(client.completePasskeyConfirmation.mock.calls.map(([, code]) => code)).toEqual([
      badCode(1),
      badCode(2),
      goodCode,
    ]);
  });

  it("fails at expiry with verification_failed and on cancel with an AbortError", async () => {
    const { outcome: expiring } = await started(passkeyService(10_000));
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    await expect(expiring).rejects.toMatchObject({ code: "verification_failed" });

    const controller = new AbortController();
    const { outcome: cancelled } = await started(passkeyService(), controller.signal);
    controller.abort();
    await expect(cancelled).rejects.toMatchObject({ name: "AbortError" });
    expect(shell().sent("desktop_finish_confirmation")).toHaveLength(2);
  });
});

function stepUpService(security: { totpEnabled: boolean; passkeyCount: number }) {
  const client = {
    ...passkeyService(),
    security: vi.fn(async () => ({ ...security, backupCodesRemaining: 10, stepUpValidUntil: null })),
    me: vi.fn(async () => ({ id: "u1", email: "ada@example.com", quotaBytes: 1, usedBytes: 0, createdAt: 0 })),
    stepUpEmail: vi.fn(async () => ({ challengeId: "5b0c2a7e-9a6f-4c1e-9d51-0c1f3a2b4c5d", expiresAt: 0 })),
    stepUp: vi.fn(async () => ({ validUntil: 9999 })),
  };
  return client;
}

describe("StepUpDialog", () => {
  let onClose: ReturnType<typeof vi.fn<(validUntil: number | null) => void>>;
  beforeEach(() => {
    onClose = vi.fn<(validUntil: number | null) => void>();
  });
  const open = (client: ReturnType<typeof stepUpService>, email: string | null = null) =>
    render(<StepUpDialog client={client as unknown as StepUpClient} email={email} onClose={onClose} />);
  const confirm = () => fireEvent.click(screen.getByRole("button", { name: texts().common.confirm }));

  it("takes a backup code beside an access key, sent lower-cased without the hyphen", async () => {
    const client = stepUpService({ totpEnabled: true, passkeyCount: 1 });
    open(client);
    const field = await screen.findByLabelText(texts().security.backupCode);
    expect(screen.getByRole("button", { name: texts().security.useAccessKey })).toBeTruthy();
    fireEvent.change(field, { target: { value: "ABCD-EFGH" } });
    confirm();
    await act(async () => {});
    expect(client.stepUp).toHaveBeenCalledWith({ method: "backup", code: "abcdefgh" });
    expect(onClose).toHaveBeenCalledWith(9999);
  });

  it("refuses a five-digit authenticator code without a request, and switches to backup codes", async () => {
    const client = stepUpService({ totpEnabled: true, passkeyCount: 0 });
    open(client);
    fireEvent.change(await screen.findByLabelText(texts().security.authenticatorCode), {
      target: { value: "12345" },
    });
    confirm();
    expect((await screen.findByRole("alert")).textContent).toBe(texts().mfa.invalidCode);
    expect(client.stepUp).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: texts().security.useBackup }));
    expect(screen.getByLabelText(texts().security.backupCode)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sends an e-mail code to the account's address and offers a resend after 30 s", async () => {
    vi.useFakeTimers();
    const client = stepUpService({ totpEnabled: false, passkeyCount: 0 });
    open(client);
    await flush();
    await flush();
    expect(screen.getByText(texts().security.sentTo("ada@example.com"), { exact: false })).toBeTruthy();
    const resend = () => screen.getByRole("button", { name: /^Resend code/ }) as HTMLButtonElement;
    expect(resend().disabled).toBe(true);
    expect(resend().textContent).toBe(`${texts().security.resend}${texts().security.resendAfter("30")}`);
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(resend().disabled).toBe(false);
    fireEvent.click(resend());
    await flush();
    expect(client.stepUpEmail).toHaveBeenCalledTimes(2);
    fireEvent.change(screen.getByLabelText(texts().security.emailCode), { target: { value: "654321" } });
    confirm();
    await flush();
    expect(client.stepUp).toHaveBeenCalledWith({
      method: "email",
      challengeId: "5b0c2a7e-9a6f-4c1e-9d51-0c1f3a2b4c5d",
      code: "654321",
    });
  });

  it("reports a cancel once, as null", async () => {
    const client = stepUpService({ totpEnabled: true, passkeyCount: 0 });
    open(client);
    await screen.findByLabelText(texts().security.authenticatorCode);
    fireEvent.click(screen.getByRole("button", { name: texts().common.cancel }));
    fireEvent.click(screen.getByRole("button", { name: texts().common.cancel }));
    expect(onClose.mock.calls).toEqual([[null]]);
  });
});
