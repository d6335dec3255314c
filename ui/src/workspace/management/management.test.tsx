import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ApiError } from "../../api/errors";
import { setLanguagePreference } from "../../i18n";
import { withFakeShell } from "../../shell/fakeBridge";
import { loadAllShares, SharesView } from "../sharing/SharesView";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { fakeSharingClient, shareEntry } from "../sharing/testing/fakeSharingClient";
import { ManagementTable } from "./ManagementTable";
import { nextFocusAfterRevoke } from "./nextFocus";
import { formatRelative } from "./RelativeTime";

vi.setConfig({ testTimeout: 30_000 });
withFakeShell();
withModalDialogs();
beforeEach(() => setLanguagePreference("en"));

describe("RelativeTime", () => {
  it("uses the largest unit reached, rounded, in the language's own words", () => {
    const now = Date.UTC(2026, 0, 10, 12);
    const cases: [number, string, string][] = [
      [30_000, "in 1 minute", "za 1 minutę"],
      [36 * 3_600_000, "in 2 days", "pojutrze"],
      [24 * 3_600_000, "tomorrow", "jutro"],
      [-90 * 60_000, "2 hours ago", "2 godziny temu"],
      [5 * 60_000, "in 5 minutes", "za 5 minut"],
    ];
    for (const [offset, english, polish] of cases) {
      setLanguagePreference("en");
      expect(formatRelative(now + offset, now)).toBe(english);
      setLanguagePreference("pl");
      expect(formatRelative(now + offset, now)).toBe(polish);
    }
  });
});

describe("nextFocusAfterRevoke", () => {
  it("takes the row after, else the one before, else none", () => {
    expect(nextFocusAfterRevoke(["a", "b", "c"], "b")).toBe("c");
    expect(nextFocusAfterRevoke(["a", "b", "c"], "c")).toBe("b");
    expect(nextFocusAfterRevoke(["a"], "a")).toBeNull();
    expect(nextFocusAfterRevoke(["a"], "z")).toBeNull();
  });
});

describe("ManagementTable", () => {
  const entries = ["one", "two", "three"].map((publicRef) => ({ publicRef }));

  function renderTable(busy = false) {
    const onOpen = vi.fn();
    const onRevoke = vi.fn();
    render(
      <ManagementTable
        title="Links"
        columns={["Name"]}
        entries={entries}
        renderRow={(entry) => (
          <td>
            {entry.publicRef}
            <button type="button">Act</button>
          </td>
        )}
        loading={false}
        busy={busy}
        onOpen={onOpen}
        onRevoke={onRevoke}
        emptyText="Empty"
        emptyAction="Browse"
        onEmptyAction={() => {}}
        error={null}
        onRetry={() => {}}
      />,
    );
    const rows = screen.getAllByRole("row").filter((row) => row.hasAttribute("data-link-id"));
    return { rows, onOpen, onRevoke };
  }

  it("moves between rows with the keys, which never reach the window", () => {
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    const { rows, onOpen, onRevoke } = renderTable();
    expect(rows.map((row) => row.tabIndex)).toEqual([0, -1, -1]);
    rows[0]!.focus();
    fireEvent.keyDown(rows[0]!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(rows[1]!, { key: "End" });
    expect(document.activeElement).toBe(rows[2]);
    fireEvent.keyDown(rows[2]!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(rows[2]);
    fireEvent.keyDown(rows[2]!, { key: "Home" });
    fireEvent.keyDown(rows[0]!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(rows[0]);
    fireEvent.keyDown(rows[0]!, { key: "Enter" });
    fireEvent.keyDown(rows[0]!, { key: "Delete" });
    fireEvent.keyDown(rows[0]!, { key: "Backspace", ctrlKey: true });
    expect(onOpen).toHaveBeenCalledWith(entries[0]);
    expect(onRevoke).toHaveBeenCalledTimes(2);
    expect(windowKeys).not.toHaveBeenCalled();
    // A key the table does not use goes on.
    fireEvent.keyDown(rows[0]!, { key: "a" });
    fireEvent.keyDown(rows[0]!, { key: "Backspace" });
    expect(windowKeys).toHaveBeenCalledTimes(2);
    window.removeEventListener("keydown", windowKeys);
    expect(rows.map((row) => row.tabIndex)).toEqual([0, -1, -1]);
  });

  it("ignores open and revoke while busy, and clicks on buttons", () => {
    const { rows, onOpen, onRevoke } = renderTable(true);
    fireEvent.keyDown(rows[1]!, { key: "Enter" });
    fireEvent.keyDown(rows[1]!, { key: "Delete" });
    fireEvent.doubleClick(within(rows[1]!).getByRole("button"));
    expect(onOpen).not.toHaveBeenCalled();
    expect(onRevoke).not.toHaveBeenCalled();
  });
});

describe("SharesView", () => {
  it("refuses a cursor met twice", async () => {
    const client = fakeSharingClient();
    client.listShares
      .mockResolvedValueOnce({ shares: [shareEntry()], nextCursor: "a" })
      .mockResolvedValueOnce({ shares: [shareEntry()], nextCursor: "b" })
      .mockResolvedValueOnce({ shares: [shareEntry()], nextCursor: "a" });
    const error = await loadAllShares(client).catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).code).toBe("invalid_response");
  });

  it("sorts newest first, equal times by reference", async () => {
    const client = fakeSharingClient();
    client.shares.push(
      shareEntry({ publicRef: "00000000-0000-4000-8000-00000000000b", createdAt: 5 }),
      shareEntry({ publicRef: "00000000-0000-4000-8000-00000000000a", createdAt: 5 }),
      shareEntry({ publicRef: "00000000-0000-4000-8000-00000000000c", createdAt: 9 }),
    );
    expect((await loadAllShares(client)).map((entry) => entry.publicRef.slice(-1))).toEqual(["c", "a", "b"]);
  });

  async function revokeFocused(row: HTMLElement) {
    row.focus();
    await act(async () => {
      fireEvent.keyDown(row, { key: "Delete" });
    });
    await act(async () => {
      fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Yes, revoke" }));
    });
  }

  it("moves the focus to the row before the last one revoked, and to the heading after the only one", async () => {
    const client = fakeSharingClient();
    client.shares.push(
      shareEntry({ fileName: "first.pdf", createdAt: 2 }),
      shareEntry({ fileName: "second.pdf", createdAt: 1 }),
    );
    render(<SharesView client={client} onReveal={() => {}} onBrowse={() => {}} />);
    const rows = async () =>
      (await screen.findAllByRole("row")).filter((row) => row.hasAttribute("data-link-id"));
    await waitFor(async () => expect(await rows()).toHaveLength(2));
    await revokeFocused((await rows())[1]!);
    await waitFor(async () => expect(await rows()).toHaveLength(1));
    await waitFor(() => expect(document.activeElement?.textContent).toContain("first.pdf"));
    // The request is honoured once: typing a search later keeps the focus.
    const search = screen.getByRole("searchbox");
    search.focus();
    fireEvent.change(search, { target: { value: "first" } });
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: "" } });
    await revokeFocused((await rows())[0]!);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Shared" })));
    expect(client.shares.every((share) => share.state === "revoked")).toBe(true);
    screen.getByText("You have no active links. Share a file from its menu.");
  });
});
