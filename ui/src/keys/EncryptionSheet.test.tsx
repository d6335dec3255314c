import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { installShellPage, shell, WebViewClipboard, withFakeShell } from "../shell/fakeBridge";
import { clipboardClearDelayMs } from "./copyThenClear";
import { KeySetupLauncher } from "./KeySetupLauncher";
import type { KeySetupApi } from "./keySetupFlow";
import { deferred } from "../api/testing/deferred";

withFakeShell();

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

const userId = "0b6f7c1e-7a1d-4c55-9d0e-3c1f2a9b8e77";
const recoveryKey = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD-EFGH-JKMN-PQRS-TVWX-Y0Z1";
const wrappedMasterKey = `v1.${"A".repeat(96)}`;

// jsdom has the dialog element but not its modal behaviour.
beforeAll(() => {
  Object.defineProperty(HTMLDialogElement.prototype, "showModal", {
    configurable: true,
    value(this: HTMLDialogElement) {
      this.setAttribute("open", "");
    },
  });
});

// The page as the shell sets it up: print is the shell's print command, and
// the clipboard is the one the web view gives our page.
let clipboard: WebViewClipboard;
let removeShellPage: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  shell().handle("keys_local_status", () => ({ hasLocalKey: false }));
  shell().handle("keys_create", () => ({ recoveryKey, wrappedMasterKey }));
  shell().handle("keys_commit", () => null);
  shell().handle("keys_discard", () => null);
  shell().handle("keys_restore", () => null);
  clipboard = new WebViewClipboard("before");
  removeShellPage = installShellPage(shell(), clipboard);
});
afterEach(() => {
  vi.useRealTimers();
  removeShellPage();
});

function fakeApi({ hasWrappedKey = false } = {}) {
  return {
    accountKeys: vi.fn<KeySetupApi["accountKeys"]>(async () => {
      if (!hasWrappedKey) throw new ApiError(404, "not_found");
      return { wrappedMasterKey, createdAt: 1 };
    }),
    putAccountKeys: vi.fn<KeySetupApi["putAccountKeys"]>(async (key) => ({ wrappedMasterKey: key, createdAt: 2 })),
  };
}

// Lets the fake shell's answers and the flow's steps run.
async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function openSheet(api: KeySetupApi = fakeApi()) {
  const onClose = vi.fn();
  const onError = vi.fn();
  const view = render(
    <StrictMode>
      <KeySetupLauncher api={api} userId={userId} onClose={onClose} onError={onError} />
    </StrictMode>,
  );
  await flush();
  return { ...view, onClose, onError, api };
}

const dialog = () => screen.getByRole("dialog", { hidden: true });
const button = (name: string | RegExp) => within(dialog()).getByRole("button", { name, hidden: true });
const escape = () => fireEvent(dialog(), new Event("cancel", { cancelable: true }));
const attributes = (element: Element, ...names: string[]) => names.map((name) => element.getAttribute(name));
const discards = () => shell().sent("keys_discard").length;

async function toRecovery() {
  const sheet = await openSheet();
  fireEvent.click(button("Create recovery key"));
  await flush();
  return sheet;
}

// From the recovery step: ticks the saved box and moves on to the group field.
function toGroupField(): HTMLInputElement {
  fireEvent.click(screen.getByRole("checkbox", { hidden: true }));
  fireEvent.click(button("Continue"));
  return screen.getByRole("textbox", { hidden: true }) as HTMLInputElement;
}

async function submitGroup(input: HTMLInputElement, group: string) {
  fireEvent.change(input, { target: { value: group } });
  fireEvent.submit(input.form!);
  await flush();
}

describe("EncryptionSheet", () => {
  it("shows the check and closes with true when the key is already here", async () => {
    const status = deferred<{ hasLocalKey: boolean }>();
    shell().handle("keys_local_status", () => status.promise);
    const { onClose, api } = await openSheet();
    expect(dialog()).toHaveProperty("open", true);
    expect(dialog().classList).toContain("encryption-sheet");
    expect(screen.getByRole("status", { hidden: true }).textContent).toBe("Checking encryption key…");
    status.resolve({ hasLocalKey: true });
    await flush();
    expect(onClose).toHaveBeenCalledExactlyOnceWith(true);
    expect(api.accountKeys).not.toHaveBeenCalled();
  });

  it("creates, shows and confirms the recovery key, then closes with true", async () => {
    const { onClose, api } = await toRecovery();
    expect(dialog().querySelector(".recovery-key")!.textContent).toBe(recoveryKey);
    const next = button("Continue");
    expect(next).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("checkbox", { hidden: true }));
    expect(next).toHaveProperty("disabled", false);
    fireEvent.click(next);

    const input = screen.getByLabelText("Enter the last group of characters in your key") as HTMLInputElement;
    expect(attributes(input, "maxlength", "minlength", "required", "autocomplete", "spellcheck")).toEqual(["4", "4", "", "off", "false"]);
    const enable = button("Enable encryption");
    fireEvent.change(input, { target: { value: "y0z" } });
    expect(enable).toHaveProperty("disabled", true);

    fireEvent.change(input, { target: { value: "abcd" } });
    fireEvent.submit(input.form!);
    await flush();
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(
      "The last group does not match. Check your saved key.",
    );
    expect(input.value).toBe("");
    expect(api.putAccountKeys).not.toHaveBeenCalled();

    fireEvent.change(input, { target: { value: "y0z1" } });
    fireEvent.click(enable);
    await flush();
    expect(api.putAccountKeys).toHaveBeenCalledWith(wrappedMasterKey);
    expect(shell().sent("keys_commit")).toHaveLength(1);
    expect(onClose).toHaveBeenCalledExactlyOnceWith(true);
  });

  it("ignores Escape and Cancel while a request runs, and cancels afterwards, discarding the created key", async () => {
    const created = deferred<unknown>();
    shell().handle("keys_create", () => created.promise);
    const { onClose } = await openSheet();
    fireEvent.click(button("Create recovery key"));
    await flush();
    expect(button("Cancel")).toHaveProperty("disabled", true);
    expect(escape()).toBe(false);
    fireEvent.click(button("Cancel"));
    await flush();
    expect(onClose).not.toHaveBeenCalled();

    created.resolve({ recoveryKey, wrappedMasterKey });
    await flush();
    expect(dialog().querySelector(".recovery-key")!.textContent).toBe(recoveryKey);
    escape();
    await flush();
    expect(discards()).toBe(1);
    expect(onClose).toHaveBeenCalledExactlyOnceWith(false);
  });

  // The web view lets a page write to the clipboard only just after a click
  // or key press: the clearing a minute later is refused, and the sheet that
  // started it reports that, also after it was cancelled.
  it("copies the key on a click, says so, and reports the clearing the web view refuses a minute later", async () => {
    const { onClose, onError } = await toRecovery();
    fireEvent.click(button("Copy"));
    await flush();
    expect(clipboard.text).toBe(recoveryKey);
    expect(button("Copied")).toBeTruthy();
    expect(screen.getByRole("status", { hidden: true }).textContent).toBe("The clipboard will be cleared in one minute.");

    fireEvent.click(button("Cancel"));
    await flush();
    expect(onClose).toHaveBeenCalledExactlyOnceWith(false);
    expect(discards()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(clipboardClearDelayMs));
    expect(onError).toHaveBeenCalledExactlyOnceWith("clipboard_clear_failed");
  });

  it("leaves a clipboard that holds another text alone and reports nothing", async () => {
    const { onError } = await toRecovery();
    fireEvent.click(button("Copy"));
    await flush();
    clipboard.text = "copied elsewhere";
    await act(() => vi.advanceTimersByTimeAsync(clipboardClearDelayMs));
    expect(clipboard.text).toBe("copied elsewhere");
    expect(onError).not.toHaveBeenCalled();
  });

  it("shows a copy failure until a flow error takes precedence, and again once that is cleared", async () => {
    const put = deferred<never>();
    const api = fakeApi();
    api.putAccountKeys.mockImplementation(() => put.promise);
    await openSheet(api);
    fireEvent.click(button("Create recovery key"));
    await flush();
    clipboard.denied = true;
    fireEvent.click(button("Copy"));
    await flush();
    const copyFailure = "Could not copy the key. Write it down or print it.";
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(copyFailure);

    const input = toGroupField();
    await submitGroup(input, "ABCD");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(
      "The last group does not match. Check your saved key.",
    );
    await submitGroup(input, "Y0Z1");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(copyFailure);
  });

  it("prints only a block of the date, the key and the instruction, placed directly in the body", async () => {
    await toRecovery();
    const block = document.querySelector("body > .recovery-print");
    expect(block).not.toBeNull();
    expect(block!.querySelector("pre")!.textContent).toBe(recoveryKey);
    const paragraphs = [...block!.querySelectorAll("p")].map((p) => p.textContent);
    expect(paragraphs).toEqual([
      new Intl.DateTimeFormat("en", { day: "numeric", month: "short", year: "numeric" }).format(Date.now()),
      "Keep this key somewhere safe. Enter it in Velun on a new computer to access your encrypted files.",
    ]);
    fireEvent.click(button("Print"));
    await flush();
    expect(shell().sent("plugin:webview|print")).toEqual([{}]);
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();

    fireEvent.click(screen.getByRole("checkbox", { hidden: true }));
    fireEvent.click(button("Continue"));
    expect(document.querySelector(".recovery-print")).toBeNull();
  });

  it("shows a print the shell refuses", async () => {
    shell().revoke("plugin:webview|print");
    await toRecovery();
    fireEvent.click(button("Print"));
    await flush();
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(
      "Could not print the key. Write it down or copy it.",
    );
  });

  it("restores with the text as typed; only spaces keep Restore disabled; a failure empties the field", async () => {
    shell().handle("keys_restore", () => Promise.reject("recovery_key_wrong"));
    const { onClose } = await openSheet(fakeApi({ hasWrappedKey: true }));
    expect(within(dialog()).getByRole("heading", { level: 2, hidden: true }).textContent).toBe(
      "This computer does not have a key yet",
    );
    const area = screen.getByLabelText("Recovery key") as HTMLTextAreaElement;
    expect(attributes(area, "rows", "required", "autocomplete", "autocorrect", "autocapitalize", "spellcheck")).toEqual([
      "4",
      "",
      "off",
      "off",
      "off",
      "false",
    ]);
    const restore = button("Restore access");
    fireEvent.change(area, { target: { value: "   \n " } });
    expect(restore).toHaveProperty("disabled", true);

    const typed = " abcd efgh jkmn ";
    fireEvent.change(area, { target: { value: typed } });
    fireEvent.click(restore);
    await flush();
    expect(shell().sent("keys_restore")[0]!).toEqual({ userId, recoveryKey: typed, wrappedMasterKey });
    expect(area.value).toBe("");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("This key does not match your account.");

    shell().handle("keys_restore", () => null);
    fireEvent.change(area, { target: { value: recoveryKey } });
    fireEvent.click(restore);
    await flush();
    expect(onClose).toHaveBeenCalledExactlyOnceWith(true);
  });

  it("offers Try again only after a failed check", async () => {
    const api = fakeApi({ hasWrappedKey: true });
    api.accountKeys.mockRejectedValue(new ApiError(0, "network"));
    await openSheet(api);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(
      "No connection to the server.",
    );
    api.accountKeys.mockResolvedValue({ wrappedMasterKey, createdAt: 1 });
    fireEvent.click(button("Try again"));
    await flush();
    expect(screen.getByLabelText("Recovery key")).toBeTruthy();
    expect(within(dialog()).queryByRole("button", { name: "Try again", hidden: true })).toBeNull();
  });

  it("offers to try a failed commit again, and closes with true once it succeeds", async () => {
    let failures = 1;
    shell().handle("keys_commit", () => (failures-- > 0 ? Promise.reject("key_access_failed") : null));
    const { onClose } = await toRecovery();
    await submitGroup(toGroupField(), "Y0Z1");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("Could not access the encryption key.");
    expect(screen.queryByLabelText("Recovery key")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(button("Try again"));
    await flush();
    expect(shell().sent("keys_commit")).toHaveLength(2);
    expect(discards()).toBe(0);
    expect(onClose).toHaveBeenCalledExactlyOnceWith(true);
  });

  it("stays open showing the error when discarding on cancel fails; Cancel tries again", async () => {
    const { onClose } = await toRecovery();
    shell().handle("keys_discard", () => Promise.reject("key_access_failed"));
    fireEvent.click(button("Cancel"));
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("Could not access the encryption key.");
    expect(screen.getByRole("status", { hidden: true }).textContent).toBe("Checking encryption key…");
    expect(within(dialog()).queryByRole("button", { name: "Try again", hidden: true })).toBeNull();
    expect(document.querySelector(".recovery-print")).toBeNull();

    shell().handle("keys_discard", () => null);
    fireEvent.click(button("Cancel"));
    await flush();
    expect(onClose).toHaveBeenCalledExactlyOnceWith(false);
  });
});

describe("KeySetupLauncher", () => {
  it("discards a created key when it goes away, and reports a failed discard through onError", async () => {
    const { unmount, onError } = await toRecovery();
    shell().handle("keys_discard", () => Promise.reject("key_access_failed"));
    unmount();
    await flush();
    expect(discards()).toBe(1);
    expect(onError).toHaveBeenCalledExactlyOnceWith("key_access_failed");
  });

  it("starts a fresh flow for another user and disposes the old one", async () => {
    const api = fakeApi();
    const { rerender, onClose, onError } = await openSheet(api);
    fireEvent.click(button("Create recovery key"));
    await flush();
    const otherUser = "5e0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    rerender(
      <StrictMode>
        <KeySetupLauncher api={api} userId={otherUser} onClose={onClose} onError={onError} />
      </StrictMode>,
    );
    await flush();
    expect(shell().sent("keys_discard")[0]!).toEqual({ userId });
    expect(shell().sent("keys_local_status").at(-1)!).toEqual({ userId: otherUser });
    expect(button("Create recovery key")).toBeTruthy();
  });
});
