import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../i18n";
import { shell, withFakeShell } from "../shell/fakeBridge";
import {
  checkIntervalMs,
  firstCheckDelayMs,
  isNewerVersion,
  UpdateManager,
  updateManager,
  type DownloadEvent,
  type Update,
  type UpdateState,
} from "./updateManager";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function release(version: string, install: (onEvent: (event: DownloadEvent) => void) => Promise<unknown> = async () => {}) {
  return {
    version,
    notes: `Notes of ${version}`,
    close: vi.fn(async () => {}),
    downloadAndInstall: vi.fn(install),
  } satisfies Update;
}

function setup() {
  const deps = {
    check: vi.fn<() => Promise<Update | null>>(async () => null),
    relaunch: vi.fn(async () => {}),
    warn: vi.fn(),
  };
  const manager = new UpdateManager(deps);
  const states: UpdateState[] = [];
  manager.subscribe(() => states.push(manager.getSnapshot()));
  return { deps, manager, states };
}

async function holding(version: string) {
  const context = setup();
  const held = release(version);
  context.deps.check.mockResolvedValueOnce(held);
  await context.manager.check();
  context.states.length = 0;
  return { ...context, held };
}

describe("isNewerVersion", () => {
  it.each([
    ["1.5.0", "1.4.0", true],
    ["1.4.0", "1.4.0", false],
    ["1.4.0", "1.5.0", false],
    ["2.0.0", "1.99.99", true],
    ["1.10.0", "1.9.0", true],
    ["1.4", "1.4.0", false],
    ["1.4.1", "1.4", true],
    ["1..1", "1.0.0", true],
    ["1.4.0.9", "1.4.0", false],
    ["1.2.100000000000000000001", "1.2.100000000000000000000", true],
  ])("%s newer than %s: %s", (a, b, expected) => {
    expect(isNewerVersion(a, b)).toBe(expected);
  });

  it.each([["1.5.0-beta"], ["1.x.0"], ["-1.0.0"], [" 1.0.0"]])("refuses to compare %j", (version) => {
    expect(() => isNewerVersion(version, "1.0.0")).toThrow();
  });
});

describe("UpdateManager schedule", () => {
  it("checks first after 10 s and then every 6 hours, until stopped", async () => {
    const { deps, manager } = setup();
    const stop = manager.start(false);
    await vi.advanceTimersByTimeAsync(firstCheckDelayMs - 1);
    expect(deps.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(checkIntervalMs * 2);
    expect(deps.check).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(checkIntervalMs * 2);
    expect(deps.check).toHaveBeenCalledTimes(3);
  });

  it("never checks when disabled, schedules once when started twice, and can start again after a stop", async () => {
    const { deps, manager } = setup();
    manager.start(true);
    await vi.advanceTimersByTimeAsync(checkIntervalMs);
    expect(deps.check).not.toHaveBeenCalled();
    const stop = manager.start(false);
    manager.start(false)();
    await vi.advanceTimersByTimeAsync(firstCheckDelayMs);
    expect(deps.check).toHaveBeenCalledTimes(1);
    stop();
    manager.start(false);
    await vi.advanceTimersByTimeAsync(firstCheckDelayMs);
    expect(deps.check).toHaveBeenCalledTimes(2);
  });
});

describe("UpdateManager check", () => {
  it("shows checking, then idle when nothing is found", async () => {
    const { manager, states } = setup();
    await manager.check();
    expect(states).toEqual([{ status: "checking" }, { status: "idle" }]);
  });

  it("offers a found release with its notes", async () => {
    const { deps, manager } = setup();
    deps.check.mockResolvedValueOnce({ ...release("1.4.0"), notes: null, notesI18n: { pl: "P", en: "E" } });
    await manager.check();
    expect(manager.getSnapshot()).toEqual({ status: "available", version: "1.4.0", notes: "", notesI18n: { pl: "P", en: "E" } });
  });

  it("runs one check at a time", async () => {
    const { deps, manager } = setup();
    let answer!: (update: Update | null) => void;
    deps.check.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const first = manager.check();
    await manager.check();
    answer(null);
    await first;
    expect(deps.check).toHaveBeenCalledTimes(1);
  });

  it("keeps a held release against the same version, releasing the duplicate", async () => {
    const { deps, manager, states, held } = await holding("1.4.0");
    const same = release("1.4.0");
    deps.check.mockResolvedValueOnce(same);
    await manager.check();
    expect(states).toEqual([]);
    expect(manager.getSnapshot()).toMatchObject({ status: "available", version: "1.4.0" });
    expect(same.close).toHaveBeenCalledTimes(1);
    expect(held.close).not.toHaveBeenCalled();
    expect(manager.update).toBe(held);
  });

  it("replaces a held release with a newer one", async () => {
    const { deps, manager, held } = await holding("1.4.0");
    const newer = release("1.5.0");
    deps.check.mockResolvedValueOnce(newer);
    await manager.check();
    expect(held.close).toHaveBeenCalledTimes(1);
    expect(manager.getSnapshot()).toEqual({ status: "available", version: "1.5.0", notes: "Notes of 1.5.0" });
    expect(manager.update).toBe(newer);
  });

  it("keeps the held release when it cannot be released, and releases the newer one", async () => {
    const { deps, manager, held } = await holding("1.4.0");
    held.close.mockRejectedValueOnce(new Error("gone"));
    const newer = release("1.5.0");
    deps.check.mockResolvedValueOnce(newer);
    await manager.check();
    expect(deps.warn).toHaveBeenCalledWith("Nie udało się zwolnić zasobu aktualizacji.");
    expect(manager.update).toBe(held);
    expect(newer.close).toHaveBeenCalledTimes(1);
    expect(manager.getSnapshot()).toMatchObject({ version: "1.4.0" });
  });

  it("restores the state when a found version cannot be compared", async () => {
    const { deps, manager, states, held } = await holding("1.4.0");
    const beta = release("1.5.0-beta");
    deps.check.mockResolvedValueOnce(beta);
    await manager.check();
    expect(deps.warn).toHaveBeenCalledWith("Nie udało się sprawdzić aktualizacji.");
    expect(states).toEqual([{ status: "available", version: "1.4.0", notes: "Notes of 1.4.0" }]);
    expect(manager.update).toBe(held);
    expect(beta.close).toHaveBeenCalledTimes(1);
  });

  it("returns to the state before when the check fails", async () => {
    const { deps, manager, states } = setup();
    deps.check.mockRejectedValueOnce("timeout");
    await manager.check();
    expect(states).toEqual([{ status: "checking" }, { status: "idle" }]);
    expect(deps.warn).toHaveBeenCalledWith("Nie udało się sprawdzić aktualizacji.");
  });

  it.each<UpdateState>([{ status: "downloading", percent: 40 }, { status: "ready" }])(
    "does not check while $status",
    async (state) => {
      const { deps, manager } = setup();
      manager.publish(state);
      await manager.check();
      expect(deps.check).not.toHaveBeenCalled();
    },
  );
});

describe("UpdateManager install", () => {
  it("shows 0 % until Finished when the download's size is unknown, then ready", async () => {
    const { deps, manager, states } = setup();
    const update = release("1.5.0", async (onEvent) => {
      onEvent({ event: "Started", data: {} });
      onEvent({ event: "Progress", data: { chunkLength: 500 } });
      onEvent({ event: "Finished" });
    });
    deps.check.mockResolvedValueOnce(update);
    await manager.check();
    states.length = 0;
    await manager.install();
    expect(states).toEqual([
      { status: "downloading", percent: 0 },
      { status: "downloading", percent: 0 },
      { status: "downloading", percent: 0 },
      { status: "downloading", percent: 100 },
      { status: "ready" },
    ]);
    expect(update.close).toHaveBeenCalledTimes(1);
    expect(manager.update).toBeNull();
    await manager.install();
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it("counts the percent from the announced size, never past 100", async () => {
    const { deps, manager, states } = setup();
    deps.check.mockResolvedValueOnce(
      release("1.5.0", async (onEvent) => {
        onEvent({ event: "Started", data: { contentLength: 300 } });
        for (const chunkLength of [100, 199, 200]) onEvent({ event: "Progress", data: { chunkLength } });
      }),
    );
    await manager.check();
    states.length = 0;
    await manager.install();
    expect(states.map((state) => (state.status === "downloading" ? state.percent : state.status))).toEqual([
      0, 0, 33, 99, 100, "ready",
    ]);
  });

  it.each([
    [new TypeError("fetch"), "TypeError"],
    [new RangeError("odd"), "Error"],
    ["update_signature_invalid", "string"],
  ])("offers a retry after a failed installation (%s)", async (failure, kind) => {
    const { deps, manager } = setup();
    const update = release("1.5.0", () => Promise.reject(failure));
    deps.check.mockResolvedValueOnce(update);
    await manager.check();
    await manager.install();
    expect(deps.warn).toHaveBeenCalledWith(`Nie udało się zainstalować aktualizacji (${kind}).`);
    expect(manager.getSnapshot()).toEqual({ status: "error", message: "update_install_failed", retry: "install" });
    update.downloadAndInstall.mockResolvedValueOnce(undefined);
    await manager.install();
    expect(manager.getSnapshot()).toEqual({ status: "ready" });
  });

  it("waits for a running check, and installs what it found", async () => {
    const { deps, manager } = setup();
    const update = release("1.5.0");
    let answer!: (update: Update | null) => void;
    deps.check.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    void manager.check();
    const installing = manager.install();
    answer(update);
    await installing;
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(manager.getSnapshot()).toEqual({ status: "ready" });
  });
});

describe("UpdateManager restart", () => {
  async function ready() {
    const context = setup();
    context.manager.update = release("1.5.0");
    context.manager.publish({ status: "ready" });
    return context;
  }

  it("stays ready when the user refuses to cut running transfers", async () => {
    const { deps, manager } = await ready();
    const confirm = vi.fn(async () => false);
    await manager.restart(true, confirm);
    expect(confirm).toHaveBeenCalledExactlyOnceWith(englishCatalogue.updates.transferWarning);
    expect(deps.relaunch).not.toHaveBeenCalled();
    expect(manager.getSnapshot()).toEqual({ status: "ready" });
    await manager.restart(true, async () => true);
    expect(deps.relaunch).toHaveBeenCalledTimes(1);
  });

  it("restarts without asking when nothing runs, once at a time", async () => {
    const { deps, manager } = await ready();
    const confirm = vi.fn(async () => true);
    await Promise.all([manager.restart(false, confirm), manager.restart(false, confirm)]);
    expect(confirm).not.toHaveBeenCalled();
    expect(deps.relaunch).toHaveBeenCalledTimes(1);
  });

  it("shows a failed restart without a retry", async () => {
    const { deps, manager } = await ready();
    deps.relaunch.mockRejectedValueOnce("process_failed");
    await manager.restart(false, async () => true);
    expect(deps.warn).toHaveBeenCalledWith("Nie udało się uruchomić aplikacji ponownie.");
    expect(manager.getSnapshot()).toEqual({ status: "error", message: "update_restart_failed" });
  });

  it("does nothing unless ready", async () => {
    const { deps, manager } = setup();
    await manager.restart(false, async () => true);
    expect(deps.relaunch).not.toHaveBeenCalled();
  });
});

describe("updateManager through the shell's updater", () => {
  withFakeShell();
  afterEach(() => {
    updateManager.update = null;
    updateManager.publish({ status: "idle" });
  });

  it("finds nothing while the updater is not built in", async () => {
    shell().handle("plugin:updater|check", () => {
      throw "not_available";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await updateManager.check();
    warn.mockRestore();
    expect(updateManager.getSnapshot()).toEqual({ status: "idle" });
    expect(warn).not.toHaveBeenCalled();
  });

  it("offers the updater's release with its notes per language, installs through a channel and releases it", async () => {
    shell()
      .handle("plugin:updater|check", () => ({
        rid: 42,
        version: "0.2.0",
        currentVersion: "0.1.7",
        date: "2026-12-01T00:00:00Z",
        body: "## Fixes",
        rawJson: { version: "0.2.0", notes_i18n: { pl: "Poprawki", en: "Fixes" } },
      }))
      .handle("plugin:updater|download_and_install", ({ onEvent }) => {
        const channel = shell().channel(onEvent);
        channel.send({ event: "Started", data: { contentLength: 10 } });
        channel.send({ event: "Progress", data: { chunkLength: 5 } });
        channel.send({ event: "Finished" });
      })
      .handle("plugin:resources|close", () => null)
      .handle("plugin:process|restart", () => null);
    await updateManager.check();
    expect(shell().sent("plugin:updater|check")).toEqual([{ timeout: 30_000 }]);
    expect(updateManager.getSnapshot()).toEqual({
      status: "available",
      version: "0.2.0",
      notes: "## Fixes",
      notesI18n: { pl: "Poprawki", en: "Fixes" },
    });
    const percents: number[] = [];
    const stop = updateManager.subscribe(() => {
      const state = updateManager.getSnapshot();
      if (state.status === "downloading") percents.push(state.percent);
    });
    await updateManager.install();
    stop();
    expect(percents).toEqual([0, 0, 50, 100]);
    expect(shell().sent("plugin:updater|download_and_install")[0].rid).toBe(42);
    expect(shell().sent("plugin:resources|close")).toEqual([{ rid: 42 }]);
    expect(updateManager.getSnapshot()).toEqual({ status: "ready" });
    await updateManager.restart(false, async () => true);
    expect(shell().sent("plugin:process|restart")).toHaveLength(1);
  });
});
