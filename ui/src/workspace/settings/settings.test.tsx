import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api";
import { NOTIFICATIONS_KEY, notificationsEnabled } from "../../assistant/notifications/preferences";
import { catalogue, currentLanguage, LANGUAGE_STORAGE_KEY, setLanguagePreference } from "../../i18n";
import { safeName } from "../../kit";
import { withFakeShell } from "../../shell/fakeBridge";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { AiConnections } from "./AiConnections";
import { SettingsDialog } from "./SettingsDialog";
import { aiConnection, fakeSettingsClient, inboxRecord } from "./testing/fakeSettingsClient";

withFakeShell();
withModalDialogs();

let client: ReturnType<typeof fakeSettingsClient>;
let onClose: ReturnType<typeof vi.fn<() => void>>;
let onInboxChanged: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  localStorage.clear();
  setLanguagePreference("en");
  client = fakeSettingsClient();
  onClose = vi.fn<() => void>();
  onInboxChanged = vi.fn<() => void>();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setLanguagePreference("en");
  localStorage.clear();
});

const openDialog = (withClient = true) =>
  render(
    <SettingsDialog client={withClient ? client : null} onInboxChanged={onInboxChanged} onClose={onClose} />,
  );
const languageField = () => screen.getByLabelText(catalogue().settings.language) as HTMLSelectElement;
const notifyBox = () => screen.getByLabelText(catalogue().assistantNotifications.enabled) as HTMLInputElement;

// Local storage whose writes fail, as in a profile that refuses them.
function refuseStorageWrites() {
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("refused", "QuotaExceededError");
  });
}

describe("SettingsDialog: language and notifications", () => {
  it("switches the interface at once and stores the choice", async () => {
    openDialog(false);
    fireEvent.change(languageField(), { target: { value: "pl" } });
    expect(currentLanguage()).toBe("pl");
    expect(document.documentElement.lang).toBe("pl");
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("pl");
    expect(screen.getByRole("dialog", { name: catalogue().settings.general })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Gotowe" })).toBeTruthy();
  });

  it.each([
    ["English while the interface is Polish", "pl", "en"],
    ["Polski while the interface is English", "en", "pl"],
  ] as const)("%s with failing storage: failure text shown, language applied", (_, before, chosen) => {
    setLanguagePreference(before);
    openDialog(false);
    refuseStorageWrites();
    fireEvent.change(languageField(), { target: { value: chosen } });
    expect(currentLanguage()).toBe(chosen);
    expect(screen.getByRole("alert").textContent).toBe(catalogue().settings.persistenceFailed);
  });

  it("changes the notification box only once the preference is stored", () => {
    openDialog(false);
    expect(notifyBox().checked).toBe(true);
    fireEvent.click(notifyBox());
    expect(notifyBox().checked).toBe(false);
    expect(localStorage.getItem(NOTIFICATIONS_KEY)).toBe("false");
    expect(screen.queryByRole("alert")).toBeNull();

    refuseStorageWrites();
    fireEvent.click(notifyBox());
    expect(notifyBox().checked).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe(catalogue().settings.notificationsFailed);
    expect(notificationsEnabled()).toBe(false);
  });

  it("reads the notification preference as on unless it is \"false\", and on when storage cannot be read", () => {
    for (const [stored, on] of [[null, true], ["true", true], ["false", false], ["no", true]] as const) {
      localStorage.clear();
      if (stored !== null) localStorage.setItem(NOTIFICATIONS_KEY, stored);
      expect(notificationsEnabled()).toBe(on);
    }
    localStorage.setItem(NOTIFICATIONS_KEY, "false");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("refused", "SecurityError");
    });
    expect(notificationsEnabled()).toBe(true);
  });

  it("closes itself when the page is hidden", () => {
    openDialog(false);
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("swaps in the inbox and back; its changes reach onInboxChanged", async () => {
    client.state.inbox = inboxRecord({ enabled: false });
    openDialog();
    fireEvent.click(screen.getByRole("button", { name: catalogue().inbox.open }));
    expect(await screen.findByRole("dialog", { name: catalogue().inbox.title })).toBeTruthy();
    expect(screen.queryByLabelText(catalogue().settings.language)).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: catalogue().inbox.enable }));
    await screen.findByText(catalogue().inbox.enabled);
    expect(onInboxChanged).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: catalogue().common.done }));
    expect(await screen.findByRole("dialog", { name: catalogue().settings.general })).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("has no inbox entry or AI apps without a client", () => {
    openDialog(false);
    expect(screen.queryByRole("button", { name: catalogue().inbox.open })).toBeNull();
    expect(screen.queryByText(catalogue().aiConnections.title)).toBeNull();
  });
});

describe("AiConnections", () => {
  const openList = () => render(<AiConnections client={client} />);

  it("lists each app with its host, date and scope labels, and revokes then reloads", async () => {
    client.state.connections = [
      aiConnection("7c9e6679-7425-40de-944b-e07fc1f90ae7", { clientName: "Sorter", scopes: ["files:write", "files:read"] }),
      aiConnection("8d0f7780-8536-41ef-855c-f18ed2a01bf8", { clientName: "Reader", scopes: ["profile"] }),
    ];
    openList();
    const sorter = (await screen.findByText("Sorter")).closest("li")!;
    const texts = catalogue().aiConnections;
    expect(within(sorter).getByText(`${texts.write}, ${texts.read}`)).toBeTruthy();
    expect(within(sorter).getByText("sorter.example")).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(sorter).getByRole("button", { name: texts.revoke }));
    });
    await vi.waitFor(() => expect(screen.queryByText("Sorter")).toBeNull());
    expect(client.revokeAiConnection).toHaveBeenCalledWith("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    expect(client.aiConnections).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Reader")).toBeTruthy();
  });

  it("shows an app's name and host through the safe display", async () => {
    const name = "Sorter\u202Eexe.txt";
    const host = "sorter.example\u200B";
    client.state.connections = [aiConnection("7c9e6679-7425-40de-944b-e07fc1f90ae7", { clientName: name, redirectHost: host })];
    openList();
    const entry = (await screen.findByText(safeName(name))).closest("li")!;
    expect(within(entry).getByText(safeName(host))).toBeTruthy();
    expect(entry.textContent).not.toContain("\u202E");
  });

  it("says when there is none, and shows a failed load's error", async () => {
    openList();
    expect(screen.getByText(catalogue().aiConnections.loading)).toBeTruthy();
    expect(await screen.findByText(catalogue().aiConnections.empty)).toBeTruthy();
    cleanup();
    client.aiConnections.mockRejectedValueOnce(new ApiError(0, "network"));
    openList();
    expect((await screen.findByRole("alert")).textContent).toBe(catalogue().errors.network);
    expect(screen.queryByText(catalogue().aiConnections.loading)).toBeNull();
  });

  it("formats the date in the system's locale, not the app's language", async () => {
    // The system says English (US); the app is in Polish.
    const Real = Intl.DateTimeFormat;
    vi.stubGlobal("Intl", {
      ...Intl,
      DateTimeFormat: function (locales?: string | string[], options?: Intl.DateTimeFormatOptions) {
        return new Real(locales ?? "en-US", options);
      },
    });
    setLanguagePreference("pl");
    client.state.connections = [aiConnection("7c9e6679-7425-40de-944b-e07fc1f90ae7")];
    openList();
    expect(await screen.findByText("Mar 5, 2026")).toBeTruthy();
    expect(screen.getByText("Połączono")).toBeTruthy();
  });
});

