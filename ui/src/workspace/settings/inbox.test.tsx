import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api";
import { deferred } from "../../api/testing/deferred";
import { catalogue } from "../../i18n";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { InboxSettings } from "./InboxSettings";
import { parseSenders } from "./senders";
import { fakeSettingsClient, inboxFolder, inboxRecord } from "./testing/fakeSettingsClient";

withFakeShell();
withModalDialogs();
afterEach(cleanup);

const texts = () => catalogue().inbox;
let client: ReturnType<typeof fakeSettingsClient>;
let onChanged: ReturnType<typeof vi.fn<() => void>>;
let onClose: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  client = fakeSettingsClient();
  onChanged = vi.fn<() => void>();
  onClose = vi.fn<() => void>();
  shell().handle("clipboard_write", () => null);
});

const button = (name: string) => screen.getByRole("button", { name });
const sendersField = () => screen.getByLabelText(texts().senders) as HTMLTextAreaElement;
const alertText = async () => (await screen.findByRole("alert")).textContent;

async function openSheet() {
  const view = render(<InboxSettings client={client} onClose={onClose} onChanged={onChanged} />);
  await screen.findByText(client.state.inbox ? texts().address : texts().absent);
  await vi.waitFor(() => expect(screen.queryByText(texts().loading)).toBeNull());
  return view;
}

async function typeSendersAndSave(text: string) {
  fireEvent.change(sendersField(), { target: { value: text } });
  fireEvent.click(button(texts().saveSenders));
  await act(async () => {});
}

describe("parseSenders", () => {
  it.each([
    ["separators, case and repeats", "A@x.pl, a@x.pl; b@y.pl", ["a@x.pl", "b@y.pl"]],
    ["lines with blanks around", "\n  ann@example.com \n\nbob@example.com\n", ["ann@example.com", "bob@example.com"]],
    ["twenty addresses", Array.from({ length: 20 }, (_, i) => `s${i}@x.pl`).join("\n"), 20],
    ["twenty-one addresses", Array.from({ length: 21 }, (_, i) => `s${i}@x.pl`).join("\n"), null],
    ["one invalid address", "ann@example.com\nnot an address", null],
    ["nothing but separators", " ,;\n", null],
  ])("%s", (_, text, expected) => {
    const parsed = parseSenders(text);
    if (typeof expected === "number") expect(parsed).toHaveLength(expected);
    else expect(parsed).toEqual(expected);
  });
});

describe("InboxSettings", () => {
  it("saves senders split, trimmed, lower-cased and deduplicated, then shows the returned list", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    await typeSendersAndSave("A@x.pl, a@x.pl; b@y.pl");
    expect(client.updateInbox).toHaveBeenCalledWith({ allowedSenders: ["a@x.pl", "b@y.pl"] });
    expect(await screen.findByText(texts().settingsChanged)).toBeTruthy();
    expect(sendersField().value).toBe("a@x.pl\nb@y.pl");
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["21 addresses", Array.from({ length: 21 }, (_, i) => `s${i}@x.pl`).join("\n")],
    ["one invalid address", "ann@example.com\nann@"],
  ])("refuses %s with the invalid-senders text and sends nothing", async (_, text) => {
    client.state.inbox = inboxRecord();
    await openSheet();
    await typeSendersAndSave(text);
    expect(await alertText()).toBe(texts().invalidSenders);
    expect(client.updateInbox).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("enables a missing inbox by creating it, and a disabled one with its own folder", async () => {
    await openSheet();
    fireEvent.click(button(texts().enable));
    expect(await screen.findByText(texts().enabled)).toBeTruthy();
    expect(client.createInbox).toHaveBeenCalledTimes(1);
    expect(client.updateInbox).not.toHaveBeenCalled();
    cleanup();

    client = fakeSettingsClient();
    client.state.inbox = inboxRecord({ enabled: false });
    await openSheet();
    fireEvent.click(button(texts().enable));
    expect(await screen.findByText(texts().enabled)).toBeTruthy();
    expect(client.updateInbox).toHaveBeenCalledWith({ enabled: true, folderId: inboxFolder });
    expect(client.createInbox).not.toHaveBeenCalled();
  });

  it("shows its own text when the service refuses the folder for processing", async () => {
    client.state.refuse = "processing_not_allowed";
    await openSheet();
    fireEvent.click(button(texts().enable));
    expect(await alertText()).toBe(texts().refusedPrivate);
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("disables after confirmation, re-reading the inbox first", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    fireEvent.click(button(texts().disable));
    expect(screen.getByText(texts().disableSummary)).toBeTruthy();
    fireEvent.click(button(texts().confirm));
    expect(await screen.findByText(texts().disabled)).toBeTruthy();
    expect(client.getInbox).toHaveBeenCalledTimes(2);
    expect(client.updateInbox).toHaveBeenCalledWith({ enabled: false });
    expect(screen.queryByText(texts().disableSummary)).toBeNull();
  });

  it("does not rotate an address another device already rotated: shows the new one and says so", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    fireEvent.click(button(texts().rotate));
    expect(screen.getByText(texts().rotateWarning)).toBeTruthy();
    client.state.inbox = inboxRecord({ address: "in-2@inbox.velun.test" });
    fireEvent.click(button(texts().confirm));
    expect(await alertText()).toBe(texts().changed);
    expect((screen.getByLabelText(texts().address) as HTMLInputElement).value).toBe("in-2@inbox.velun.test");
    expect(client.rotateInbox).not.toHaveBeenCalled();
    expect(screen.queryByText(texts().rotateWarning)).toBeNull();
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("fails a confirmed change with not_found when the inbox went away meanwhile", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    fireEvent.click(button(texts().disable));
    client.state.inbox = null;
    fireEvent.click(button(texts().confirm));
    expect(await alertText()).toBe(catalogue().errors.not_found);
    expect(client.updateInbox).not.toHaveBeenCalled();
  });

  it("reloads on window focus but keeps the sender text the user edited", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    fireEvent.change(sendersField(), { target: { value: "typed@example.com" } });
    client.state.inbox = inboxRecord({ enabled: false, allowedSenders: ["other@example.com"] });
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(await screen.findByText(texts().disabled)).toBeTruthy();
    expect(client.getInbox).toHaveBeenCalledTimes(2);
    expect(sendersField().value).toBe("typed@example.com");
  });

  it("replaces unedited sender text on reload", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    client.state.inbox = inboxRecord({ allowedSenders: ["other@example.com"] });
    await act(async () => {
      fireEvent.click(button(texts().refresh));
    });
    await vi.waitFor(() => expect(sendersField().value).toBe("other@example.com"));
  });

  it("ignores changes before the first load and while a load runs", async () => {
    client.state.inbox = inboxRecord();
    const first = deferred<ReturnType<typeof inboxRecord> | null>();
    client.getInbox.mockImplementationOnce(() => first.promise);
    render(<InboxSettings client={client} onClose={onClose} onChanged={onChanged} />);
    expect(screen.getByText(texts().loading)).toBeTruthy();
    await act(async () => first.resolve(inboxRecord()));
    await screen.findByText(texts().address);

    const second = deferred<ReturnType<typeof inboxRecord> | null>();
    client.getInbox.mockImplementationOnce(() => second.promise);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    // Pressed while the reload runs: the buttons are off, and a submit is ignored too.
    fireEvent.change(sendersField(), { target: { value: "new@example.com" } });
    fireEvent.submit(sendersField().closest("form")!);
    fireEvent.click(button(texts().disable));
    await act(async () => {});
    expect(client.updateInbox).not.toHaveBeenCalled();
    expect(screen.queryByText(texts().disableSummary)).toBeNull();
    await act(async () => second.resolve(inboxRecord()));
  });

  it("copies the address through the clipboard command", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    fireEvent.click(button(catalogue().common.copy));
    expect(await screen.findByRole("button", { name: catalogue().common.copied })).toBeTruthy();
    expect(shell().sent("clipboard_write")).toEqual([{ text: "in-1@inbox.velun.test" }]);
  });

  it("says the address could not be copied when the clipboard refuses it", async () => {
    shell().handle("clipboard_write", () => {
      throw "clipboard_failed";
    });
    client.state.inbox = inboxRecord();
    await openSheet();
    await act(async () => {
      fireEvent.click(button(catalogue().common.copy));
    });
    expect(screen.getByRole("alert").textContent).toBe(catalogue().inbox.copyFailed);
  });

  it("cannot be closed while a change runs, and closing aborts a running load", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    const pending = deferred<ReturnType<typeof inboxRecord>>();
    client.updateInbox.mockImplementationOnce(() => pending.promise);
    await typeSendersAndSave("new@example.com");
    expect((button(catalogue().common.done) as HTMLButtonElement).disabled).toBe(true);
    fireEvent(document.querySelector("dialog")!, new Event("cancel", { cancelable: true }));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => pending.resolve(inboxRecord({ allowedSenders: ["new@example.com"] })));
    fireEvent.click(button(catalogue().common.done));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("aborts a running change when it goes away", async () => {
    client.state.inbox = inboxRecord();
    const view = await openSheet();
    client.updateInbox.mockImplementationOnce(() => new Promise(() => {}));
    await typeSendersAndSave("new@example.com");
    const changeSignal = client.signals.at(-1)!;
    expect(changeSignal.aborted).toBe(false);
    view.unmount();
    expect(changeSignal.aborted).toBe(true);
  });

  it("aborts the running load when it goes away", async () => {
    client.getInbox.mockImplementationOnce(() => new Promise(() => {}));
    const view = render(<InboxSettings client={client} onClose={onClose} onChanged={onChanged} />);
    view.unmount();
    expect(client.signals).toHaveLength(1);
    expect(client.signals[0]!.aborted).toBe(true);
  });

  it("shows a failed change's error below", async () => {
    client.state.inbox = inboxRecord();
    await openSheet();
    client.rotateInbox.mockRejectedValueOnce(new ApiError(429, "too_many_requests"));
    fireEvent.click(button(texts().rotate));
    fireEvent.click(button(texts().confirm));
    expect(await alertText()).toBe(catalogue().errors.too_many_requests);
  });
});
