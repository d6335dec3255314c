import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../api/testing/deferred";
import type { Version } from "../../api/responseSchemas";
import { catalogue } from "../../i18n";
import { TrashedVersions, type TrashedVersion } from "./TrashedVersions";
import { VersionHistory } from "./VersionHistory";
import { dateTime } from "./versionParts";

const texts = () => catalogue();
const NOW = Date.UTC(2030, 3, 10, 12);
const DAY = 86_400_000;

const version = (number: number, overrides: Partial<Version> = {}): Version => ({
  id: `a0000000-0000-4000-8000-00000000000${number}`,
  fileId: "b0000000-0000-4000-8000-000000000001",
  number,
  current: false,
  status: "ready",
  size: 2048,
  privacyLevel: "standard",
  processingAllowed: true,
  createdAt: NOW - DAY,
  deviceName: null,
  note: null,
  lockedUntil: null,
  deletedAt: null,
  purgeAt: null,
  ...overrides,
});

const file = { id: "b0000000-0000-4000-8000-000000000001", name: "plan.pdf" };

beforeEach(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
});
afterEach(cleanup);

function historyClient(pages: Version[][]) {
  const client = {
    listVersions: vi.fn(async (_id: string, cursor?: string | null) => {
      const index = cursor ? Number(cursor.slice(-1)) : 0;
      const next = index + 1 < pages.length ? `c0000000-0000-4000-8000-00000000000${index + 1}` : null;
      return { versions: pages[index]!, currentVersionId: pages[0]![0]!.id, nextCursor: next };
    }),
    deleteVersion: vi.fn(async () => ({ file: null, trashedFile: false })),
    withOptions: () => client,
  };
  return client;
}

function renderHistory(pages: Version[][], props: Partial<Parameters<typeof VersionHistory>[0]> = {}) {
  const client = historyClient(pages);
  const callbacks = {
    onDownload: vi.fn(async () => {}),
    onRestore: vi.fn(async () => {}),
    onChanged: vi.fn(async () => {}),
    onClose: vi.fn(),
  };
  render(<VersionHistory client={client as never} file={file} now={() => NOW} {...callbacks} {...props} />);
  return { ...callbacks, ...props, client };
}

const rowOf = (number: number) => {
  const row = document.querySelector<HTMLElement>(`[data-version-id="${version(number).id}"]`);
  if (!row) throw new Error(`no version ${number}`);
  return row;
};
const buttonIn = (row: HTMLElement, name: string) => within(row).getByRole("button", { name }) as HTMLButtonElement;

describe("VersionHistory", () => {
  it.each([
    {
      name: "the current version is pending: no restore or delete, download still works",
      versions: [version(2, { current: true, status: "pending" }), version(1)],
      row: 1,
      enabled: { download: true, restore: false, remove: false },
      title: undefined,
    },
    {
      name: "locked until tomorrow: no delete, and its title names the lock",
      versions: [version(2, { current: true }), version(1, { lockedUntil: NOW + DAY })],
      row: 1,
      enabled: { download: true, restore: true, remove: false },
      title: () => texts().versions.lock(dateTime(NOW + DAY)),
    },
    {
      name: "the current version itself is not restored",
      versions: [version(2, { current: true })],
      row: 2,
      enabled: { download: true, restore: false, remove: true },
      title: undefined,
    },
  ])("$name", async ({ versions, row, enabled, title }) => {
    renderHistory([versions]);
    await waitFor(() => rowOf(row));
    const shown = rowOf(row);
    expect({
      download: !buttonIn(shown, texts().versions.download).disabled,
      restore: !buttonIn(shown, texts().versions.restore).disabled,
      remove: !buttonIn(shown, texts().versions.remove).disabled,
    }).toEqual(enabled);
    expect(buttonIn(shown, texts().versions.remove).title || undefined).toBe(title?.());
  });

  it("deleting the only version asks first, then closes the sheet", async () => {
    const { client, onChanged, onClose } = renderHistory([[version(1, { current: true })]]);
    client.deleteVersion.mockResolvedValueOnce({ file: null, trashedFile: true });
    await waitFor(() => rowOf(1));
    fireEvent.click(buttonIn(rowOf(1), texts().versions.remove));
    expect(client.deleteVersion).not.toHaveBeenCalled();
    expect(screen.getByText(texts().versions.deleteWarning)).toBeTruthy();
    fireEvent.click(buttonIn(rowOf(1), texts().versions.confirm));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(client.deleteVersion).toHaveBeenCalledWith(file.id, version(1).id);
    expect(onChanged).toHaveBeenCalled();
  });

  it("focusing the window during a restore does not reload; the end of it does", async () => {
    const restore = deferred<void>();
    const { client, onRestore } = renderHistory([[version(2, { current: true }), version(1)]], {
      onRestore: vi.fn(() => restore.promise),
    });
    await waitFor(() => rowOf(1));
    fireEvent.click(buttonIn(rowOf(1), texts().versions.restore));
    expect(screen.getByText(texts().versions.restoreWarning)).toBeTruthy();
    fireEvent.click(buttonIn(rowOf(1), texts().versions.confirm));
    await waitFor(() => expect(onRestore).toHaveBeenCalled());
    const loads = client.listVersions.mock.calls.length;
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(client.listVersions).toHaveBeenCalledTimes(loads);
    expect(buttonIn(rowOf(2), texts().versions.download).disabled).toBe(true);

    await act(async () => restore.resolve());
    expect(await screen.findByText(texts().versions.restored)).toBeTruthy();
    expect(client.listVersions).toHaveBeenCalledTimes(loads + 1);
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(client.listVersions).toHaveBeenCalledTimes(loads + 2);
  });

  it("a running download can be stopped, and says what that means", async () => {
    const signals: AbortSignal[] = [];
    renderHistory([[version(1, { current: true })]], {
      onDownload: vi.fn(
        (_version: Version, signal: AbortSignal) =>
          new Promise((_resolve, reject) => {
            signals.push(signal);
            signal.addEventListener("abort", () => reject(new DOMException("stopped", "AbortError")));
          }),
      ),
    });
    await waitFor(() => rowOf(1));
    fireEvent.click(buttonIn(rowOf(1), texts().versions.download));
    fireEvent.click(await screen.findByRole("button", { name: texts().versions.stop }));
    expect(await screen.findByText(texts().versions.cancelled)).toBeTruthy();
    expect(signals[0]!.aborted).toBe(true);
  });

  it("shows more versions page by page", async () => {
    const { client } = renderHistory([[version(3, { current: true }), version(2)], [version(1)]]);
    await waitFor(() => rowOf(2));
    fireEvent.click(screen.getByRole("button", { name: texts().versions.more }));
    await waitFor(() => rowOf(1));
    expect(client.listVersions.mock.calls.map((call) => call.slice(1))).toEqual([
      [null, true],
      ["c0000000-0000-4000-8000-000000000001", true],
    ]);
    expect(screen.queryByRole("button", { name: texts().versions.more })).toBeNull();
    expect(rowOf(3)).toBeTruthy();
  });
});

describe("TrashedVersions", () => {
  const trashed = (number: number, overrides: Partial<TrashedVersion> = {}): TrashedVersion => ({
    ...version(number, { deletedAt: NOW - DAY, purgeAt: NOW + 29 * DAY }),
    fileName: "plan.pdf",
    folderId: null,
    ...overrides,
  });

  function renderTrashed(versions: TrashedVersion[], onRestore = vi.fn(async () => {})) {
    const client = {
      listTrashedVersions: vi.fn(async () => ({ versions, nextCursor: null })),
      withOptions: () => client,
    };
    const onChanged = vi.fn();
    const view = render(<TrashedVersions client={client as never} revision={1} onRestore={onRestore} onChanged={onChanged} />);
    return { client, onChanged, onRestore, view };
  }

  it("restores after the confirmation, then loads again; a new revision loads again too", async () => {
    const { client, onChanged, onRestore, view } = renderTrashed([trashed(1), trashed(2, { status: "pending" })]);
    await waitFor(() => rowOf(1));
    expect(buttonIn(rowOf(2), texts().versions.restore).disabled).toBe(true);
    fireEvent.click(buttonIn(rowOf(1), texts().versions.restore));
    expect(within(rowOf(1)).getByText(texts().versions.trashNote)).toBeTruthy();
    fireEvent.click(buttonIn(rowOf(1), texts().versions.confirm));
    expect(await screen.findByText(texts().versions.restored)).toBeTruthy();
    expect(onRestore).toHaveBeenCalledWith(trashed(1), expect.any(AbortSignal));
    expect(onChanged).toHaveBeenCalled();
    expect(client.listTrashedVersions).toHaveBeenCalledTimes(2);

    view.rerender(<TrashedVersions client={client as never} revision={2} onRestore={onRestore} onChanged={onChanged} />);
    await waitFor(() => expect(client.listTrashedVersions).toHaveBeenCalledTimes(3));
  });

  it("says when there are none", async () => {
    renderTrashed([]);
    expect(await screen.findByText(texts().versions.logicalTrashEmpty)).toBeTruthy();
  });
});
