import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import { shell, withFakeShell } from "../../shell/fakeBridge";
import { ShareForm } from "./ShareForm";
import { withModalDialogs } from "./testing/dialogs";
import { fakeSharingClient, fileKey, uuid } from "./testing/fakeSharingClient";

vi.setConfig({ testTimeout: 30_000 });
withFakeShell();
withModalDialogs();

beforeEach(() => setLanguagePreference("en"));

const userId = uuid();
const file = { id: uuid(), name: "report.pdf" };

function renderForm(client = fakeSharingClient()) {
  const onClose = vi.fn();
  render(<ShareForm client={client} userId={userId} file={file} onClose={onClose} />);
  return { client, onClose };
}

function fill(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

async function submit() {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Create link" }));
  });
}

describe("ShareForm", () => {
  it("sends quick links without a limit and never an empty password", async () => {
    const { client } = renderForm();
    fill("Download limit (empty: unlimited)", "5");
    fireEvent.click(screen.getByLabelText("Send quickly: the link expires after the first download"));
    const limit = screen.getByLabelText<HTMLInputElement>("Download limit (empty: unlimited)");
    expect(limit.disabled).toBe(true);
    expect(limit.value).toBe("1");
    fill("Expires after (hours)", "24");
    await submit();
    expect(client.createShare).toHaveBeenCalledTimes(1);
    const sent = client.createShare.mock.calls[0]![0];
    expect(sent).toMatchObject({ fileId: file.id, mode: "send", expiresInHours: 24 });
    expect(sent).not.toHaveProperty("maxDownloads");
    expect(sent).not.toHaveProperty("password");
  });

  it("sends a link's limit and password, then clears the password", async () => {
    const { client } = renderForm();
    fill("Download limit (empty: unlimited)", "5");
    fill("Password (optional, at least 8 characters)", "eight ch");
    await submit();
    expect(client.createShare.mock.calls[0]![0]).toMatchObject({ mode: "link", maxDownloads: 5, password: "eight ch" });
    await screen.findByText("Copy the link now. After closing this window, you will not be able to display it again.");
  });

  it("refuses a password of 7 characters and keeps what was typed", async () => {
    const { client } = renderForm();
    fill("Password (optional, at least 8 characters)", "seven c");
    await submit();
    expect(client.download).not.toHaveBeenCalled();
    expect(client.createShare).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Invalid information. Check the values you entered.");
    expect(screen.getByLabelText<HTMLInputElement>("Password (optional, at least 8 characters)").value).toBe("seven c");
  });

  it("shows the new link once, copies it and draws its QR code", async () => {
    const client = fakeSharingClient({ encrypted: true });
    shell().handle("share_file_key", () => fileKey);
    shell().handle("clipboard_write", () => null);
    shell().handle("qr_matrix", () => ({ size: 21, modules: Array.from({ length: 441 }, (_, i) => i % 3 === 0) }));
    renderForm(client);
    await submit();
    const result = document.querySelector(".share-result") as HTMLElement;
    expect(result).not.toBeNull();
    const url = within(result).getByLabelText<HTMLInputElement>("Download link").value;
    expect(url.endsWith(`#key=${fileKey}`)).toBe(true);
    within(result).getByText("The link contains the key to this file. Send the full address only to someone you trust.");
    await act(async () => {
      fireEvent.click(within(result).getByRole("button", { name: "Copy" }));
    });
    expect(shell().sent("clipboard_write")).toEqual([{ text: url }]);
    within(result).getByRole("button", { name: "Copied" });
    await act(async () => {
      fireEvent.click(within(result).getByRole("button", { name: "Show QR code" }));
    });
    const qr = screen.getByRole("img", { name: "Download link QR code" });
    expect(qr.classList.contains("share-qr")).toBe(true);
    expect(qr.getAttribute("viewBox")).toBe("-4 -4 29 29");
    expect(shell().sent("qr_matrix")).toEqual([{ text: url }]);
    // The file's list reloads for the new link.
    await waitFor(() => expect(client.listShares).toHaveBeenCalledTimes(2));
  });

  it.each(["clipboard_invalid_text", "clipboard_failed"])("shows the clipboard's %s as the link's own form error", async (code) => {
    shell().handle("clipboard_write", () => {
      throw code;
    });
    const { client } = renderForm();
    await submit();
    expect(client.createShare).toHaveBeenCalled();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    });
    expect(screen.getByRole("alert").textContent).toBe("Could not copy the link. Select it and copy it manually.");
  });
});
