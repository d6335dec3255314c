import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ApiError } from "../../api/errors";
import { shareHost } from "../../api/config";
import type { Items } from "../../api/responseSchemas";
import { setLanguagePreference } from "../../i18n";
import { safeName } from "../../kit";
import { withFakeShell } from "../../shell/fakeBridge";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { fakeSharingClient, uploadRequest, uuid } from "../sharing/testing/fakeSharingClient";
import { BucketForm, type BucketFolder } from "./BucketForm";
import { BucketsView, filterBuckets, loadBuckets, type PathCache } from "./BucketsView";
import { CollectFilesEntry } from "./CollectFilesEntry";
import { createBucket, onBucketCreated } from "./createBucket";

vi.setConfig({ testTimeout: 30_000 });
withFakeShell();
withModalDialogs();
beforeEach(() => setLanguagePreference("en"));

const userId = uuid();
const standard: BucketFolder = {
  id: uuid(),
  name: "Inbox",
  encrypted: false,
  privacyLevel: "standard",
  effectivePrivacyLevel: "standard",
};
// Its own level is standard, but it lies in a private folder.
// Not encrypted itself either: only the effective level can refuse it.
const inPrivate: BucketFolder = { ...standard, id: uuid(), effectivePrivacyLevel: "private" };

async function rejection(promise: Promise<unknown>): Promise<ApiError> {
  const error = await promise.then(
    () => null,
    (failure: unknown) => failure,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

describe("createBucket", () => {
  it("revokes an unexpected upload link and does not try again", async () => {
    for (const url of [
      (id: string) => `https://${shareHost}/s/${id}`,
      (id: string) => `https://${shareHost}/u/${id}?next=1`,
      (id: string) => `https://${shareHost}:444/u/${id}`,
      (id: string) => `https://u:p@${shareHost}/u/${id}`,
      (id: string) => `https://elsewhere.example/u/${id}`,
      (id: string) => `https://${shareHost}/u/${id}#x`,
    ]) {
      const client = fakeSharingClient();
      const create = client.createUploadRequest.getMockImplementation()!;
      client.createUploadRequest.mockImplementationOnce(async (input) => {
        const made = await create(input);
        return { ...made, url: url(made.id) };
      });
      const error = await rejection(createBucket(client, userId, { folderId: standard.id, title: "Photos" }));
      expect([error.status, error.code]).toEqual([0, "invalid_response"]);
      expect(client.revokeUploadRequest).toHaveBeenCalledWith(client.requests[0]!.publicRef);
      expect(client.createUploadRequest).toHaveBeenCalledTimes(1);
    }
  });

  it("tells the listeners of the user after a creation", async () => {
    const client = fakeSharingClient();
    const heard = vi.fn();
    const remove = onBucketCreated(userId, heard);
    const result = await createBucket(client, userId, { folderId: null, title: "  Photos  " });
    expect(client.createUploadRequest.mock.calls[0]![0]).toMatchObject({ title: "Photos", expiresInDays: 14 });
    expect(heard).toHaveBeenCalledWith({ result });
    remove();
  });
});

describe("BucketForm", () => {
  it("sends a size limit of 2.5 MB as 2,500,000 bytes", async () => {
    const client = fakeSharingClient();
    render(<BucketForm client={client} userId={userId} folder={standard} onClose={() => {}} />);
    expect(screen.getByLabelText<HTMLInputElement>("Bucket name shown to senders").value).toBe("Inbox");
    fireEvent.change(screen.getByLabelText("Total size limit in MB (empty: unlimited)"), { target: { value: "2.5" } });
    fireEvent.change(screen.getByLabelText("File count limit (empty: unlimited)"), { target: { value: "3" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Create bucket" }));
    });
    expect(client.createUploadRequest.mock.calls[0]![0]).toEqual({
      folderId: standard.id,
      title: "Inbox",
      expiresInDays: 14,
      maxFiles: 3,
      maxBytes: 2_500_000,
    });
    const result = document.querySelector(".bucket-result") as HTMLElement;
    expect(within(result).getByLabelText<HTMLInputElement>("File upload link").value).toMatch(/\/u\/[A-Za-z0-9_-]{22}$/);
  });

  it("refuses a folder whose effective level is not standard, and so does its entry", () => {
    const client = fakeSharingClient();
    const refusal =
      "Buckets work only in Standard folders. Choose a folder without encryption so others can upload files to it.";
    render(<BucketForm client={client} userId={userId} folder={inPrivate} onClose={() => {}} />);
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    expect(screen.queryByRole("button", { name: "Create bucket" })).toBeNull();

    const collect = vi.fn();
    render(<CollectFilesEntry folder={inPrivate} onCollect={collect} />);
    const entry = screen.getByRole("button", { name: "Collect files" }) as HTMLButtonElement;
    expect(entry.disabled).toBe(true);
    expect(entry.title).toBe(refusal);
    expect(document.getElementById(entry.getAttribute("aria-describedby")!)?.textContent).toBe(refusal);
  });
});

describe("BucketsView", () => {
  const folders: Record<string, string[]> = {};
  const itemsFor = (folderId?: string | null): Items => {
    const names = folderId ? folders[folderId] : undefined;
    if (!names) throw new ApiError(404, "not_found");
    return {
      folder: null,
      breadcrumbs: names.map((name) => ({ id: uuid(), name })),
      folders: [],
      files: [],
    } as unknown as Items;
  };

  it("looks paths up six at a time, once per folder, failures included", async () => {
    const client = fakeSharingClient();
    const shared = uuid();
    const gone = uuid();
    folders[shared] = ["Projects", "Photos"];
    for (let i = 0; i < 9; i += 1) client.requests.push(uploadRequest({ folderId: i === 8 ? gone : shared }));
    client.requests.push(uploadRequest({ folderId: null }));
    let running = 0;
    let most = 0;
    client.items.mockImplementation(async (folderId) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, 1));
      running -= 1;
      return itemsFor(folderId);
    });
    const cache: PathCache = new Map();
    const entries = await loadBuckets(client, cache);
    expect(most).toBeLessThanOrEqual(6);
    expect(client.items.mock.calls.map(([id]) => id).sort()).toEqual([shared, gone].sort());
    expect(entries.map((entry) => entry.path)).toEqual([...Array(8).fill(["Projects", "Photos"]), null, []]);
    await loadBuckets(client, cache);
    expect(client.items).toHaveBeenCalledTimes(2);
  });

  it("finds every request of a folder and of its subfolders by the folder's name", () => {
    const entries = [
      { ...uploadRequest({ title: "Invoices" }), path: ["Clients", "Acme"] },
      { ...uploadRequest({ title: "Logos" }), path: ["Clients", "Acme", "Brand"] },
      { ...uploadRequest({ title: "Acme photos" }), path: ["Holidays"] },
      { ...uploadRequest({ title: "Other" }), path: ["Clients"] },
      { ...uploadRequest({ title: "Lost" }), path: null },
    ];
    const titles = (query: string) => filterBuckets(entries, query, "all", "Velun").map((entry) => entry.title);
    expect(titles("  ACME ")).toEqual(["Invoices", "Logos", "Acme photos"]);
    expect(titles("clients / acme")).toEqual(["Invoices", "Logos"]);
    expect(titles("velun")).toHaveLength(5);
  });

  it("shows titles and folder names through the safe display", async () => {
    const client = fakeSharingClient();
    const folderId = uuid();
    const title = "Scans\u202Efdp.exe";
    folders[folderId] = ["Clients\u200B", " Acme"];
    client.requests.push(uploadRequest({ title, folderId }));
    client.items.mockImplementation(async (id) => itemsFor(id));
    render(<BucketsView client={client} onBrowse={() => {}} />);
    const row = await screen.findByRole("row", { name: new RegExp(safeName("Acme")) });
    expect(row.querySelector(".bucket-path")?.textContent).toBe(["Velun", safeName("Clients\u200B"), safeName(" Acme")].join(" › "));
    expect(row.querySelector(".bucket-title")?.textContent).toBe(safeName(title));
  });

  it("shows a deleted folder's request by its title, and revokes from the table", async () => {
    const client = fakeSharingClient();
    client.requests.push(uploadRequest({ title: "Lost folder", folderId: uuid() }));
    client.items.mockImplementation(async (folderId) => itemsFor(folderId));
    render(<BucketsView client={client} onBrowse={() => {}} />);
    const row = await screen.findByRole("row", { name: /Lost folder/ });
    expect(row.querySelector(".bucket-path")?.textContent).toBe("Lost folder");
    await act(async () => {
      fireEvent.keyDown(row, { key: "Delete" });
    });
    const dialog = screen.getByRole("dialog");
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Yes, revoke" }));
    });
    await waitFor(() => expect(client.revokeUploadRequest).toHaveBeenCalledTimes(1));
    expect(client.requests[0]!.state).toBe("revoked");
  });
});
