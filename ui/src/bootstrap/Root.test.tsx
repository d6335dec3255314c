import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api";
import { serve } from "../api/testing/frames";
import { catalogue, errorText } from "../i18n";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { listenersOf, notifySessionRevoked } from "../workspace/sessions/revocation";
import { AppFrame } from "./AppFrame";
import { mount } from "./mount";
import { FakeAccountService, offline, testUser } from "./testing/fakeAccountClient";

withFakeShell();

let service: FakeAccountService;

beforeEach(() => {
  service = new FakeAccountService();
  shell().handle("session_load", () => "stored-token");
  shell().handle("session_clear", () => null);
  shell().handle("assistant_close", () => null);
  // The signed-in window's assistant, with no granted folder, and its saved layout.
  for (const command of ["assistant_open", "assistant_suggestions", "assistant_journal"]) shell().handle(command, () => []);
  shell().handle("window_panel_state", (args: { panel?: unknown }) => args.panel ?? { open: true, width: 400 });
  // The signed-in window's own requests: an empty cloud.
  serve(({ path }) => {
    if (path.includes("/upload-requests")) return { json: { requests: [] } };
    return { json: { folder: null, breadcrumbs: [], folders: [], files: [] } };
  });
  // The frame's desktop integration starts beside the screens.
  for (const command of ["tray_set_labels", "tray_set_summary", "desktop_set_shortcut", "desktop_ready"]) {
    shell().handle(command, () => null);
  }
  shell().handle("desktop_set_tray", ({ enabled }) => ({ supported: true, enabled }));
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const texts = () => catalogue();
const renderApp = () => render(<AppFrame clientFor={service.clientFor} />);
const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const signInScreen = () => screen.queryByRole("button", { name: texts().common.next });
const signedIn = () => screen.queryByText(testUser.email);

describe("start-up", () => {
  it("shows the sign-in screen without a request when no token is stored", async () => {
    shell().handle("session_load", () => null);
    renderApp();
    expect(await screen.findByRole("button", { name: texts().common.next })).toBeTruthy();
    expect(service.calls).toEqual([]);
  });

  it("lands signed in with a verified token, asking once without the client's own retries", async () => {
    renderApp();
    expect(await screen.findByText(testUser.email)).toBeTruthy();
    expect(service.of("me")).toHaveLength(1);
    expect(service.of("me")[0]).toMatchObject({ token: "stored-token", args: [{ retries: 0 }] });
  });

  it("signs out locally on 401: assistant closed, its keys removed, token cleared, no notice", async () => {
    localStorage.setItem("velun.assistant.u1.chat", "x");
    localStorage.setItem("velun.language", "en");
    service.on("me", () => {
      throw new ApiError(401, "unauthorized");
    });
    renderApp();
    expect(await screen.findByRole("button", { name: texts().common.next })).toBeTruthy();
    const sessionCalls = shell().calls.filter((call) => /^(session|assistant)_/.test(call.cmd));
    expect(sessionCalls.map((call) => call.cmd)).toEqual(["session_load", "assistant_close", "session_clear"]);
    expect(localStorage.getItem("velun.assistant.u1.chat")).toBeNull();
    expect(localStorage.getItem("velun.language")).toBe("en");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("treats a not-yet-available assistant close as nothing to close", async () => {
    shell().handle("assistant_close", () => {
      throw "not_available";
    });
    service.on("me", () => {
      throw new ApiError(401, "unauthorized");
    });
    renderApp();
    expect(await screen.findByRole("button", { name: texts().common.next })).toBeTruthy();
    expect(shell().sent("session_clear")).toHaveLength(1);
  });

  it.each([
    ["a token that is not UTF-8", "session_invalid"],
    ["a failed secret store", "keychain_failed"],
  ])("shows %s on every attempt, the retry repeating the read", async (_case, code) => {
    shell().handle("session_load", () => {
      throw code;
    });
    renderApp();
    expect((await screen.findByRole("alert")).textContent).toBe(errorText(code));
    fireEvent.click(screen.getByRole("button", { name: texts().common.retry }));
    expect((await screen.findByRole("alert")).textContent).toBe(errorText(code));
    expect(shell().sent("session_load")).toHaveLength(2);
    expect(service.calls).toEqual([]);
  });

  it("shows a 403 at once with a retry, without retrying", async () => {
    service.on("me", () => {
      throw new ApiError(403, "forbidden");
    });
    renderApp();
    expect((await screen.findByRole("alert")).textContent).toBe(errorText("forbidden"));
    expect(service.of("me")).toHaveLength(1);
    expect(screen.getByRole("button", { name: texts().common.retry })).toBeTruthy();
  });
});

describe("start-up while the service is unreachable", () => {
  beforeEach(() => vi.useFakeTimers());

  it("waits 1, 2, 4, 8 and then 15 s, with the delayed text and a retry after 8 s", async () => {
    service.on("me", offline);
    renderApp();
    await settle();
    const attemptsAt = async (ms: number) => {
      await act(async () => vi.advanceTimersByTimeAsync(ms));
      return service.of("me").length;
    };
    expect(service.of("me")).toHaveLength(1);
    expect(screen.getByText(texts().app.opening)).toBeTruthy();
    expect(screen.queryByText(texts().app.openingDelayed)).toBeNull();
    expect(await attemptsAt(999)).toBe(1);
    expect(await attemptsAt(1)).toBe(2);
    expect(await attemptsAt(2000)).toBe(3);
    expect(await attemptsAt(4000)).toBe(4);
    expect(await attemptsAt(999)).toBe(4);
    expect(screen.queryByText(texts().app.openingDelayed)).toBeNull();
    expect(await attemptsAt(1)).toBe(4);
    expect(screen.getByText(texts().app.openingDelayed)).toBeTruthy();
    expect(screen.getByRole("button", { name: texts().common.retry })).toBeTruthy();
    expect(await attemptsAt(7000)).toBe(5);
    expect(await attemptsAt(14_999)).toBe(5);
    expect(await attemptsAt(1)).toBe(6);
    expect(await attemptsAt(15_000)).toBe(7);
  });

  it("restarts from the token read when the retry is pressed, abandoning the wait", async () => {
    service.on("me", offline);
    renderApp();
    await act(async () => vi.advanceTimersByTimeAsync(8000));
    const before = service.of("me").length;
    service.on("me", () => testUser);
    fireEvent.click(screen.getByRole("button", { name: texts().common.retry }));
    await settle();
    expect(shell().sent("session_load")).toHaveLength(2);
    expect(service.of("me")).toHaveLength(before + 1);
    expect(signedIn()).toBeTruthy();
    // The abandoned attempt's wait ends without another request.
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(service.of("me")).toHaveLength(before + 1);
  });

  it.each([
    ["120", 120_000],
    ["  30 ", 30_000],
  ])("honours Retry-After %j of a 503 beyond the cap", async (retryAfter, wait) => {
    service.on("me", () => {
      throw new ApiError(503, "service_unavailable", retryAfter);
    });
    renderApp();
    await settle();
    await act(async () => vi.advanceTimersByTimeAsync(wait - 1));
    expect(service.of("me")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(service.of("me")).toHaveLength(2);
  });
});

describe("signed in", () => {
  // Sign-out sits in the account menu.
  const signOutButton = () => {
    fireEvent.click(screen.getByRole("button", { name: texts().files.accountMenu }));
    return screen.getByRole("menuitem", { name: texts().files.logout });
  };

  it.each([
    ["offline", offline, null],
    [
      "answered with 500",
      () => {
        throw new ApiError(500, "internal_error");
      },
      errorText("internal_error"),
    ],
  ])("signs out locally when the service call is %s", async (_case, logout, notice) => {
    service.on("logout", logout);
    renderApp();
    await screen.findByText(testUser.email);
    fireEvent.click(signOutButton());
    expect(await screen.findByRole("button", { name: texts().common.next })).toBeTruthy();
    expect(shell().sent("session_clear")).toHaveLength(1);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(notice);
  });

  it("signs in into the frame with an offline banner, whose retry is ignored while a sign-out runs", async () => {
    shell().handle("session_load", () => null);
    shell().handle("device_name", () => "Ada's laptop");
    shell().handle("session_save", () => null);
    service.on("me", offline);
    let release!: () => void;
    service.on("logout", () => new Promise<void>((resolve) => (release = resolve)));
    renderApp();
    fireEvent.change(await screen.findByLabelText(texts().common.email), { target: { value: "ada@example.com" } });
    fireEvent.click(screen.getByRole("button", { name: texts().common.next }));
    fireEvent.change(await screen.findByLabelText(texts().signIn.emailCode), { target: { value: "123456" } });
    expect((await screen.findByRole("alert")).textContent).toContain(texts().app.offline);
    expect(shell().sent("session_save")).toEqual([{ token: "token-new" }]);
    expect(service.of("me")).toHaveLength(1);

    fireEvent.click(signOutButton());
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: texts().common.retry }));
    await act(async () => {});
    expect(service.of("me")).toHaveLength(1);
    release();
    expect(await screen.findByRole("button", { name: texts().common.next })).toBeTruthy();
    expect(service.of("logout")).toEqual([{ method: "logout", token: "token-new", args: [] }]);
  });

  it("retries loading the user from the banner", async () => {
    shell().handle("session_load", () => null);
    shell().handle("device_name", () => "Ada's laptop");
    shell().handle("session_save", () => null);
    service.on("me", () => {
      throw new ApiError(500, "internal_error");
    });
    renderApp();
    fireEvent.change(await screen.findByLabelText(texts().common.email), { target: { value: "ada@example.com" } });
    fireEvent.click(screen.getByRole("button", { name: texts().common.next }));
    fireEvent.change(await screen.findByLabelText(texts().signIn.emailCode), { target: { value: "123456" } });
    expect((await screen.findByRole("alert")).textContent).toContain(errorText("internal_error"));
    service.on("me", () => testUser);
    fireEvent.click(screen.getByRole("button", { name: texts().common.retry }));
    expect(await screen.findByText(testUser.email)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("does not put back a session revoked while a retry of the user record ran", async () => {
    let clearing = 0;
    shell().handle("session_clear", () => {
      if (clearing++ === 0) throw "keychain_failed";
      return null;
    });
    renderApp();
    await screen.findByText(testUser.email);
    await waitFor(() => expect(listenersOf(testUser.id)).not.toHaveLength(0));
    act(() => notifySessionRevoked(testUser.id));
    expect((await screen.findByRole("alert")).textContent).toContain(errorText("keychain_failed"));
    let answer!: (user: typeof testUser) => void;
    service.on("me", () => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole("button", { name: texts().common.retry }));
    await waitFor(() => expect(service.of("me")).toHaveLength(2));
    act(() => notifySessionRevoked(testUser.id));
    await waitFor(() => expect(signInScreen()).not.toBeNull());
    await act(async () => answer(testUser));
    await act(async () => {});
    expect(signInScreen()).not.toBeNull();
    expect(signedIn()).toBeNull();
  });

  it("keeps the user signed in with a banner when the local sign-out fails", async () => {
    shell().handle("session_clear", () => {
      throw "keychain_failed";
    });
    renderApp();
    await screen.findByText(testUser.email);
    fireEvent.click(signOutButton());
    expect((await screen.findByRole("alert")).textContent).toContain(errorText("keychain_failed"));
    expect(signedIn()).toBeTruthy();
  });

  it.each([
    ["its own session", "u1", true],
    ["another user's session", "u2", false],
  ])("shows the sign-in screen when %s is revoked: %s", async (_case, userId, signedOut) => {
    renderApp();
    await screen.findByText(testUser.email);
    // The window listens from an effect, which may run after its first
    // paint: a revocation told before then would reach nobody.
    await waitFor(() => expect(listenersOf(testUser.id)).not.toHaveLength(0));
    act(() => notifySessionRevoked(userId));
    if (signedOut) {
      // Signing out takes several turns (the native clear, then the state).
      await waitFor(() => expect(signInScreen()).not.toBeNull());
    } else {
      await act(async () => {});
      await act(async () => {});
      expect(signInScreen()).toBeNull();
    }
    expect(shell().sent("session_clear")).toHaveLength(signedOut ? 1 : 0);
  });
});

describe("mount", () => {
  it("throws root_missing on a page without the root element", () => {
    const page = document.implementation.createHTMLDocument("empty");
    expect(() => mount(page)).toThrow("root_missing");
  });
});
