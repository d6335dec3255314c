import { beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { ApiClient } from "../api/client";
import { ApiError, MessageError } from "../api/errors";
import { serve, testBaseUrl, type Answer } from "../api/testing/frames";
import { errorMessage } from "../i18n/errorMessages";
import { shell, withFakeShell } from "../shell/fakeBridge";
import { deferred } from "../api/testing/deferred";
import { initialKeySetupState, KeySetupFlow, matchesLastGroup, type KeySetupApi } from "./keySetupFlow";


const userId = "0b6f7c1e-7a1d-4c55-9d0e-3c1f2a9b8e77";
const recoveryKey = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD-EFGH-JKMN-PQRS-TVWX-Y0Z1";
const wrappedMasterKey = `v1.${"A".repeat(96)}`;

interface FakeApi {
  accountKeys: Mock<KeySetupApi["accountKeys"]>;
  putAccountKeys: Mock<KeySetupApi["putAccountKeys"]>;
}

function fakeApi(overrides: Partial<FakeApi> = {}): FakeApi {
  return {
    accountKeys: vi.fn(async () => ({ wrappedMasterKey, createdAt: 1 })),
    putAccountKeys: vi.fn(async (key: string) => ({ wrappedMasterKey: key, createdAt: 2 })),
    ...overrides,
  };
}

const notFound = () => new ApiError(404, "not_found");

function handleKeys({ hasLocalKey = false } = {}) {
  shell().handle("keys_local_status", () => ({ hasLocalKey }));
  shell().handle("keys_create", () => ({ recoveryKey, wrappedMasterKey }));
  shell().handle("keys_commit", () => null);
  shell().handle("keys_discard", () => null);
  shell().handle("keys_restore", () => null);
}

const commandNames = () => shell().calls.map((call) => call.cmd).filter((name) => name.startsWith("keys_"));

// A flow in "confirm" with the saved box ticked, its key created.
async function confirmingFlow(api: KeySetupApi = fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) })) {
  const flow = new KeySetupFlow(api, userId);
  await flow.start();
  await flow.create();
  flow.saved(true);
  flow.proceedToConfirmation();
  expect(flow.getSnapshot().step).toBe("confirm");
  return { flow, api };
}

withFakeShell();
beforeEach(() => {
  handleKeys();
});

describe("matchesLastGroup", () => {
  it.each([
    ["Y0Z1", true],
    ["y0z1", true],
    ["Y0Z", false],
    ["Y0Z1X", false],
    [" Y0Z1", false],
    ["Y0Z1 ", false],
    ["Y0 1", false],
    ["Y-Z1", false],
    ["YOZ1", false],
    ["TVWX", false],
    ["", false],
  ])("%j → %s", (typed, expected) => {
    expect(matchesLastGroup(recoveryKey, typed)).toBe(expected);
  });

  it("never matches an empty recovery key", () => {
    expect(matchesLastGroup("", "ABCD")).toBe(false);
  });
});

describe("KeySetupFlow start", () => {
  it("completes without a service request when the key is here", async () => {
    handleKeys({ hasLocalKey: true });
    const api = fakeApi();
    const flow = new KeySetupFlow(api, userId);
    await flow.start();
    expect(flow.getSnapshot()).toEqual({ ...initialKeySetupState, step: "complete" });
    expect(api.accountKeys).not.toHaveBeenCalled();
    expect(shell().sent("keys_local_status")[0]!).toEqual({ userId });
  });

  it("goes to restore when the service holds a wrapped key, and restores with the text as typed", async () => {
    const flow = new KeySetupFlow(fakeApi(), userId);
    await flow.start();
    expect(flow.getSnapshot().step).toBe("restore");
    await flow.restore(" abcd efgh ");
    expect(shell().sent("keys_restore")[0]!).toEqual({ userId, recoveryKey: " abcd efgh ", wrappedMasterKey });
    expect(flow.getSnapshot().step).toBe("complete");
  });

  it("goes to intro when the service has no wrapped key", async () => {
    const flow = new KeySetupFlow(fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) }), userId);
    await flow.start();
    expect(flow.getSnapshot()).toMatchObject({ step: "intro", error: "", busy: false });
  });

  it.each([
    ["a network failure of the service", new ApiError(0, "network"), null],
    ["another 404 code", new ApiError(404, "user_not_found"), null],
    ["a failed key status", null, "key_access_failed"],
  ])("stays in loading with the error on %s, and starts again", async (_, serviceError, statusError) => {
    const api = fakeApi();
    if (serviceError !== null) api.accountKeys.mockRejectedValueOnce(serviceError);
    if (statusError !== null) shell().handle("keys_local_status", () => Promise.reject(statusError));
    const flow = new KeySetupFlow(api, userId);
    await flow.start();
    expect(flow.getSnapshot()).toMatchObject({ step: "loading", busy: false, error: serviceError ?? statusError });
    handleKeys();
    await flow.start();
    expect(flow.getSnapshot()).toMatchObject({ step: "restore", error: "" });
  });

  it("publishes busy while an operation runs and refuses a second one", async () => {
    const status = deferred<{ hasLocalKey: boolean }>();
    shell().handle("keys_local_status", () => status.promise);
    const flow = new KeySetupFlow(fakeApi(), userId);
    const seen: boolean[] = [];
    flow.subscribe(() => seen.push(flow.getSnapshot().busy));
    const first = flow.start();
    expect(flow.getSnapshot().busy).toBe(true);
    await flow.start();
    expect(shell().sent("keys_local_status")).toHaveLength(1);
    status.resolve({ hasLocalKey: true });
    await first;
    expect(flow.getSnapshot()).toMatchObject({ step: "complete", busy: false });
    expect(seen[0]).toBe(true);
    expect(seen.at(-1)).toBe(false);
  });
});

describe("KeySetupFlow creating a key", () => {
  it("creates, confirms, stores and commits, in that order", async () => {
    const { flow, api } = await confirmingFlow();
    expect(flow.getSnapshot().recoveryKey).toBe(recoveryKey);
    await flow.finish("y0z1");
    expect(api.putAccountKeys).toHaveBeenCalledWith(wrappedMasterKey);
    expect(commandNames()).toEqual(["keys_local_status", "keys_create", "keys_commit"]);
    expect(flow.getSnapshot()).toEqual({ ...initialKeySetupState, step: "complete" });
    await flow.dispose();
    expect(shell().sent("keys_discard")).toHaveLength(0);
  });

  it("keeps a failed create in intro", async () => {
    shell().handle("keys_create", () => Promise.reject("key_setup_active"));
    const flow = new KeySetupFlow(fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) }), userId);
    await flow.start();
    await flow.create();
    expect(flow.getSnapshot()).toMatchObject({ step: "intro", error: "key_setup_active", recoveryKey: "" });
  });

  it("moves on to confirmation only with the saved box ticked", async () => {
    const flow = new KeySetupFlow(fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) }), userId);
    await flow.start();
    await flow.create();
    expect(flow.getSnapshot()).toMatchObject({ step: "recovery", saved: false });
    flow.proceedToConfirmation();
    expect(flow.getSnapshot().step).toBe("recovery");
    flow.saved(true);
    flow.saved(false);
    flow.proceedToConfirmation();
    expect(flow.getSnapshot().step).toBe("recovery");
    flow.saved(true);
    flow.proceedToConfirmation();
    expect(flow.getSnapshot()).toMatchObject({ step: "confirm", saved: true, recoveryKey });
  });

  it("a wrong last group shows the mismatch and sends nothing", async () => {
    const { flow, api } = await confirmingFlow();
    await flow.finish("ABCD");
    const snapshot = flow.getSnapshot();
    expect(snapshot).toMatchObject({ step: "confirm", busy: false, recoveryKey });
    expect(snapshot.error).toBeInstanceOf(MessageError);
    expect(errorMessage(snapshot.error)).toBe("The last group does not match. Check your saved key.");
    expect(api.putAccountKeys).not.toHaveBeenCalled();
  });

  it("a failed PUT drops the recovery key, discards the created key and starts afresh", async () => {
    const { flow } = await confirmingFlow(
      fakeApi({
        accountKeys: vi.fn(async () => Promise.reject(notFound())),
        putAccountKeys: vi.fn(async () => Promise.reject(new ApiError(0, "network"))),
      }),
    );
    await flow.finish("Y0Z1");
    expect(flow.getSnapshot()).toMatchObject({ step: "loading", recoveryKey: "", saved: false, busy: false });
    expect((flow.getSnapshot().error as ApiError).code).toBe("network");
    expect(shell().sent("keys_discard")).toEqual([{ userId }]);
    expect(shell().sent("keys_commit")).toHaveLength(0);
    await flow.start();
    expect(flow.getSnapshot().step).toBe("intro");
    await flow.dispose();
    expect(shell().sent("keys_discard")).toHaveLength(1);
  });

  it("a failed PUT whose discard fails too reports both, and dispose retries the discard", async () => {
    shell().handle("keys_discard", () => Promise.reject("key_access_failed"));
    const { flow } = await confirmingFlow(
      fakeApi({
        accountKeys: vi.fn(async () => Promise.reject(notFound())),
        putAccountKeys: vi.fn(async () => Promise.reject(new ApiError(0, "network"))),
      }),
    );
    await flow.finish("Y0Z1");
    const error = flow.getSnapshot().error;
    expect(error).toBeInstanceOf(AggregateError);
    expect((error as AggregateError).errors).toEqual([new ApiError(0, "network"), "key_access_failed"]);
    await expect(flow.dispose()).rejects.toBe("key_access_failed");
    shell().handle("keys_discard", () => null);
    await flow.dispose();
    expect(shell().sent("keys_discard")).toHaveLength(3);
  });

  it("a commit that fails twice discards the key and falls back to restore, where the saved key restores it", async () => {
    shell().handle("keys_commit", () => Promise.reject("key_exists"));
    const { flow, api } = await confirmingFlow();
    await flow.finish("Y0Z1");
    expect(api.putAccountKeys).toHaveBeenCalledOnce();
    expect(flow.getSnapshot()).toMatchObject({ step: "commit", error: "key_exists", recoveryKey: "", saved: false });
    expect(shell().sent("keys_discard")).toEqual([]);
    await flow.retryCommit();
    expect(flow.getSnapshot()).toMatchObject({ step: "restore", error: "key_exists" });
    expect(commandNames().slice(-3)).toEqual(["keys_commit", "keys_commit", "keys_discard"]);
    await flow.restore(recoveryKey);
    expect(shell().sent("keys_restore")[0]!).toEqual({ userId, recoveryKey, wrappedMasterKey });
    expect(flow.getSnapshot()).toMatchObject({ step: "complete", error: "" });
  });

  it("a second failed commit whose discard fails reports both errors", async () => {
    shell().handle("keys_commit", () => Promise.reject("key_access_failed"));
    shell().handle("keys_discard", () => Promise.reject("key_access_failed"));
    const { flow } = await confirmingFlow();
    await flow.finish("Y0Z1");
    await flow.retryCommit();
    expect(flow.getSnapshot().step).toBe("restore");
    expect(errorMessage(flow.getSnapshot().error)).toBe(
      "Could not access the encryption key. Could not access the encryption key.",
    );
  });

  it("a failed restore stays in restore with its error", async () => {
    shell().handle("keys_restore", () => Promise.reject("recovery_key_checksum"));
    const flow = new KeySetupFlow(fakeApi(), userId);
    await flow.start();
    await flow.restore("abcd");
    expect(flow.getSnapshot()).toMatchObject({ step: "restore", error: "recovery_key_checksum", busy: false });
  });
});

describe("KeySetupFlow storing and committing a new key", () => {
  const stored: Answer = { json: { wrappedMasterKey, createdAt: 2 } };
  const none: Answer = { status: 404, json: { error: "not_found" } };
  const timedOut: Answer = { reject: "request_timeout" };

  interface Row {
    put: Answer;
    // Answers to GET /account/keys after the one that found no key.
    reread?: Answer;
    // How many commits fail before one succeeds.
    failedCommits?: number;
    step: string;
    requests: string[];
    commands: string[];
  }

  const put = "PUT /account/keys";
  const get = "GET /account/keys";

  it.each<[string, Row]>([
    [
      "the PUT times out but the service holds the key: committed without asking for the recovery key",
      { put: timedOut, reread: stored, step: "complete", requests: [put, get], commands: ["keys_commit"] },
    ],
    [
      "the PUT's 2xx answer fails its schema but the service holds the key: committed",
      { put: { json: { wrappedMasterKey: "v1.short" } }, reread: stored, step: "complete", requests: [put, get], commands: ["keys_commit"] },
    ],
    [
      "the PUT gets no answer and the re-read finds no key: discarded",
      { put: { reject: "network" }, reread: none, step: "loading", requests: [put, get], commands: ["keys_discard"] },
    ],
    [
      "the PUT times out and the re-read fails too: kept pending, nothing discarded",
      { put: timedOut, reread: timedOut, step: "loading", requests: [put, get], commands: [] },
    ],
    [
      "the PUT times out and the service holds another key: kept pending",
      { put: timedOut, reread: { json: { wrappedMasterKey: `v1.${"B".repeat(96)}`, createdAt: 1 } }, step: "loading", requests: [put, get], commands: [] },
    ],
    [
      "the PUT is refused: discarded without a re-read",
      { put: { status: 409, json: { error: "key_exists" } }, step: "loading", requests: [put], commands: ["keys_discard"] },
    ],
    [
      "the commit fails once: tried again and committed",
      { put: stored, failedCommits: 1, step: "complete", requests: [put], commands: ["keys_commit", "keys_commit"] },
    ],
  ])("%s", async (_, row) => {
    let commitFailures = row.failedCommits ?? 0;
    shell().handle("keys_commit", () => (commitFailures-- > 0 ? Promise.reject("key_access_failed") : null));
    let reads = 0;
    const seen = serve((request) => {
      if (request.method === "PUT") return row.put;
      return reads++ === 0 ? none : (row.reread ?? none);
    });
    const client = new ApiClient(testBaseUrl, "tok", null, { retries: 0 });
    const { flow } = await confirmingFlow(client);
    const before = commandNames().length;
    await flow.finish("Y0Z1");
    while (flow.getSnapshot().step === "commit") await flow.retryCommit();

    expect(flow.getSnapshot()).toMatchObject({ step: row.step, recoveryKey: "", busy: false });
    expect(seen.slice(1).map((request) => `${request.method} ${request.path}`)).toEqual(row.requests);
    expect(commandNames().slice(before)).toEqual(row.commands);
    expect(shell().sent("keys_restore")).toEqual([]);
  });

  it("a key left pending by a lost PUT is committed when starting again finds it on the service", async () => {
    let service: Answer = { status: 404, json: { error: "not_found" } };
    serve((request) => (request.method === "PUT" ? { reject: "request_timeout" } : service));
    const client = new ApiClient(testBaseUrl, "tok", null, { retries: 0 });
    const { flow } = await confirmingFlow(client);
    service = { reject: "network" };
    await flow.finish("Y0Z1");
    expect(flow.getSnapshot()).toMatchObject({ step: "loading", error: new ApiError(0, "request_timeout") });

    service = { json: { wrappedMasterKey, createdAt: 2 } };
    await flow.start();
    expect(flow.getSnapshot().step).toBe("complete");
    expect(commandNames().slice(-2)).toEqual(["keys_local_status", "keys_commit"]);
    await flow.dispose();
    expect(shell().sent("keys_discard")).toEqual([]);
  });

  it("starting again after a lost PUT discards the pending key when the service has none", async () => {
    serve((request) => (request.method === "PUT" ? { reject: "request_timeout" } : { status: 404, json: { error: "not_found" } }));
    const client = new ApiClient(testBaseUrl, "tok", null, { retries: 0 });
    const { flow } = await confirmingFlow(client);
    shell().handle("keys_discard", () => Promise.reject("key_access_failed"));
    await flow.finish("Y0Z1");
    shell().handle("keys_discard", () => null);
    await flow.start();
    expect(flow.getSnapshot().step).toBe("intro");
    await flow.create();
    expect(flow.getSnapshot().step).toBe("recovery");
    expect(commandNames().filter((name) => name !== "keys_local_status")).toEqual([
      "keys_create",
      "keys_discard",
      "keys_discard",
      "keys_create",
    ]);
  });
});

describe("KeySetupFlow steps and dispose", () => {
  it("ignores operations outside their step", async () => {
    const flow = new KeySetupFlow(fakeApi(), userId);
    await flow.create();
    await flow.finish("Y0Z1");
    await flow.restore(recoveryKey);
    flow.saved(true);
    flow.proceedToConfirmation();
    expect(flow.getSnapshot()).toBe(initialKeySetupState);
    expect(shell().calls).toHaveLength(0);
    await flow.start();
    expect(flow.getSnapshot().step).toBe("restore");
    await flow.create();
    expect(shell().sent("keys_create")).toHaveLength(0);
  });

  it("dispose in recovery discards the created key and publishes nothing more", async () => {
    const flow = new KeySetupFlow(fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) }), userId);
    const listener = vi.fn();
    flow.subscribe(listener);
    await flow.start();
    await flow.create();
    listener.mockClear();
    await flow.dispose();
    expect(listener).not.toHaveBeenCalled();
    expect(flow.getSnapshot()).toBe(initialKeySetupState);
    expect(shell().sent("keys_discard")).toHaveLength(1);
    await flow.start();
    expect(shell().sent("keys_local_status")).toHaveLength(1);
  });

  it("dispose while the key is being created discards it once the command returns", async () => {
    const created = deferred<unknown>();
    shell().handle("keys_create", () => created.promise);
    const flow = new KeySetupFlow(fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) }), userId);
    await flow.start();
    void flow.create();
    const disposed = flow.dispose();
    await Promise.resolve();
    expect(shell().sent("keys_discard")).toHaveLength(0);
    created.resolve({ recoveryKey, wrappedMasterKey });
    await disposed;
    expect(shell().sent("keys_discard")).toHaveLength(1);
    expect(flow.getSnapshot()).toBe(initialKeySetupState);
  });

  it("an unreadable create reply discards the key the native side made", async () => {
    shell().handle("keys_create", () => ({ recoveryKey }));
    const flow = new KeySetupFlow(fakeApi({ accountKeys: vi.fn(async () => Promise.reject(notFound())) }), userId);
    await flow.start();
    await flow.create();
    expect(flow.getSnapshot()).toMatchObject({ step: "intro", recoveryKey: "" });
    expect(shell().sent("keys_discard")).toHaveLength(1);
  });
});
