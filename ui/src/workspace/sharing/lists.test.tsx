import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import { withFakeShell } from "../../shell/fakeBridge";
import { BucketList } from "../buckets/BucketList";
import { ShareList } from "./ShareList";
import { SharesView } from "./SharesView";
import { withModalDialogs } from "./testing/dialogs";
import { fakeSharingClient, shareEntry, uploadRequest, uuid } from "./testing/fakeSharingClient";

vi.setConfig({ testTimeout: 30_000 });
withFakeShell();
withModalDialogs();
beforeEach(() => setLanguagePreference("en"));

describe("ShareList", () => {
  it("shows active and locked links page by page, and revokes after confirming", async () => {
    const client = fakeSharingClient();
    const fileId = uuid();
    const first = shareEntry({ fileId, maxDownloads: 5, downloadCount: 2, passwordProtected: true });
    const locked = shareEntry({ fileId, state: "locked" });
    const expired = shareEntry({ fileId, state: "expired" });
    client.listShares
      .mockResolvedValueOnce({ shares: [first, expired], nextCursor: "next" })
      .mockResolvedValueOnce({ shares: [locked], nextCursor: null });
    render(<ShareList client={client} fileId={fileId} />);
    await screen.findByText("Downloads: 2 / 5");
    screen.getByText("Password protected");
    expect(document.querySelectorAll("[data-link-id]")).toHaveLength(1);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    });
    expect(client.listShares).toHaveBeenLastCalledWith(fileId, "next");
    expect([...document.querySelectorAll("[data-link-id]")].map((item) => item.getAttribute("data-link-id"))).toEqual([
      first.publicRef,
      locked.publicRef,
    ]);

    client.shares.push(first);
    const item = document.querySelector(`[data-link-id="${first.publicRef}"]`) as HTMLElement;
    fireEvent.click(within(item).getByRole("button", { name: "Revoke" }));
    within(item).getByText(/Revoke the link to “\u2068report\.pdf\u2069”\?/);
    await act(async () => {
      fireEvent.click(within(item).getByRole("button", { name: "Yes, revoke" }));
    });
    expect(client.revokeShare).toHaveBeenCalledWith(first.publicRef);
    await waitFor(() => expect(screen.getByText("There are no active links.")).toBeTruthy());
  });
});

describe("SharesView filters", () => {
  it("shows live links, the inactive ones apart, and clears a filter that hides everything", async () => {
    const client = fakeSharingClient();
    client.shares.push(
      shareEntry({ fileName: "live.pdf" }),
      shareEntry({ fileName: "old.pdf", expiresAt: Date.now() - 1000 }),
      shareEntry({ fileName: "gone.pdf", state: "revoked", revokedAt: 1 }),
    );
    render(<SharesView client={client} onReveal={() => {}} onBrowse={() => {}} />);
    const names = async () =>
      (await screen.findAllByRole("row"))
        .filter((row) => row.hasAttribute("data-link-id"))
        .map((row) => row.textContent ?? "");
    await waitFor(async () => expect(await names()).toHaveLength(1));
    fireEvent.change(screen.getByRole("combobox", { name: "Link status" }), { target: { value: "closed" } });
    const closed = await names();
    expect(closed).toHaveLength(2);
    expect(closed.find((text) => text.includes("old.pdf"))).toContain("Expired");
    expect(closed.find((text) => text.includes("gone.pdf"))).toContain("Revoked");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "nothing" } });
    screen.getByText("No links match your search and selected filter.");
    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    expect(await names()).toEqual([expect.stringContaining("live.pdf")]);
  });
});

describe("BucketList", () => {
  it("keeps the folder's requests and shows who uploaded what", async () => {
    const client = fakeSharingClient();
    const folderId = uuid();
    const mine = uploadRequest({ folderId, title: "Scans", maxFiles: 10, completedFiles: 1 });
    client.requests.push(mine, uploadRequest({ folderId: uuid(), title: "Elsewhere" }));
    client.listUploadRequestFiles.mockResolvedValue({
      files: [{ id: uuid(), name: "scan.pdf", size: 1000, uploaderName: null, createdAt: Date.now() }],
      nextCursor: null,
    });
    render(<BucketList client={client} folderId={folderId} />);
    await screen.findByText("Scans");
    expect(screen.queryByText("Elsewhere")).toBeNull();
    screen.getByText("Received files: 1 / 10");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Who uploaded files" }));
    });
    await screen.findByText("scan.pdf");
    screen.getByText(/Not supplied/);
    expect(client.listUploadRequestFiles).toHaveBeenCalledWith(mine.publicRef, null);
    screen.getByRole("button", { name: "Hide received files" });
  });
});
