import { afterEach, describe, expect, it } from "vitest";
import { englishCatalogue, polishCatalogue, setLanguagePreference } from "../i18n";
import type { ProgressSummary } from "../transfers/progress";
import type { TransferItem } from "../transfers/engine";
import { createTraySummarizer, idleTraySummary, trayLabels, traySummary } from "./traySummary";

afterEach(() => setLanguagePreference("en"));

const group = (total: number, done: number, pending: number) => ({
  total,
  done,
  pending,
  current: Math.min(total, done + 1),
});
const busy = (parts: Partial<ProgressSummary>): ProgressSummary => ({
  pending: true,
  sent: 0,
  size: 0,
  remaining: null,
  failed: 0,
  ...parts,
});

describe("traySummary", () => {
  it.each([
    ["nothing pending is the idle summary", { ...busy({ uploads: group(3, 3, 0) }), pending: false }, null],
    [
      "assistant tasks win, counted over every group",
      busy({ uploads: group(2, 1, 1), tasks: group(4, 2, 2) }),
      { status: "Assistant: 4 of 6 - 50%", percent: 50 },
    ],
    [
      "a mixed group names all transfers, bytes decide the percent",
      busy({ uploads: group(2, 0, 2), mixed: group(3, 1, 2), sent: 1, size: 3 }),
      { status: "Transferring 2 of 5 - 33%", percent: 33 },
    ],
    [
      "nothing left to send in either direction still counts as transferring",
      busy({ uploads: group(2, 2, 0) }),
      { status: "Transferring 2 of 2 - 100%", percent: 100 },
    ],
    [
      "uploads and downloads both pending",
      busy({ uploads: group(4, 1, 3), downloads: group(2, 0, 2), sent: 50, size: 200 }),
      { status: "Uploading: 3, downloading: 2 - 25%", percent: 25 },
    ],
    [
      "uploads alone",
      busy({ uploads: group(4, 1, 3) }),
      { status: "Uploading 2 of 4 - 25%", percent: 25 },
    ],
    [
      "downloads alone, with finished uploads of the period beside them",
      busy({ uploads: group(1, 1, 0), downloads: group(3, 0, 3) }),
      { status: "Downloading 1 of 3 - 25%", percent: 25 },
    ],
    [
      "a percent above 100 from odd byte counts is clamped",
      busy({ downloads: group(1, 0, 1), sent: 900, size: 300 }),
      { status: "Downloading 1 of 1 - 100%", percent: 100 },
    ],
    ["no counts at all read as 0 %", busy({}), { status: "Transferring 0 of 0 - 0%", percent: 0 }],
  ])("%s", (_name, summary, expected) => {
    expect(traySummary(summary)).toEqual(
      expected === null ? idleTraySummary() : { ...expected, active: true },
    );
  });

  it("words the status and formats the numbers in the active language", () => {
    setLanguagePreference("pl");
    const summary = traySummary(busy({ uploads: group(12000, 0, 12000) }));
    const { desktop } = polishCatalogue;
    const total = new Intl.NumberFormat("pl-PL").format(12000);
    expect(summary.status).toBe(desktop.progress(desktop.uploading, "1", total, "0"));
    expect(idleTraySummary()).toEqual({ status: polishCatalogue.desktop.idle, percent: null, active: false });
  });
});

describe("createTraySummarizer", () => {
  it("follows the engine's rows through a fresh tracker", () => {
    const row = (id: string, status: TransferItem["status"]) =>
      ({ id, direction: "upload", status, size: 10, sent: status === "done" ? 10 : 0, speed: 0 }) as TransferItem;
    const summarize = createTraySummarizer();
    expect(summarize([row("a", "active"), row("b", "queued")], [])).toEqual({
      status: "Uploading 1 of 2 - 0%",
      percent: 0,
      active: true,
    });
    expect(summarize([row("a", "done"), row("b", "done")], []).active).toBe(false);
  });
});

describe("trayLabels", () => {
  it("carries the menu texts, the assistant's name and Empty Trash under the native key", () => {
    const labels = trayLabels();
    const { desktop, assistant } = englishCatalogue;
    expect(labels.assistant).toBe(assistant.title);
    expect(labels.quit).toBe("Quit Velun");
    expect(labels.menu.assistant).toBe(assistant.title);
    expect(labels.menu.hideOthers).toBe(desktop.menu.hideOthers);
    expect(labels.menu.file.emptyTrash).toBe("Delete everything permanently");
    expect(labels.menu.file).not.toHaveProperty("emptyTrashAction");
    expect(labels.menu.file.askAi).toBe(desktop.menu.file.askAi);
  });
});
