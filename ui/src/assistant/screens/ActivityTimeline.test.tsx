import { cleanup, fireEvent, render } from "@testing-library/react";
import { setLanguagePreference } from "../../i18n";
import type { Activity } from "../storage";
import { ActivityTimeline, type TimelineHelper } from "./ActivityTimeline";
import { macFolderLabel } from "./labels";

vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  cleanup();
  setLanguagePreference("en");
});

let nextId = 0;
function entry(name: string, label: string, extra: Partial<Activity> = {}): Activity {
  nextId += 1;
  return { id: `e${nextId}`, actionId: `a${nextId}`, name, label, startedAt: 0, answerIndex: 1, duration: 5, ...extra };
}

function helper(status: TimelineHelper["status"], extra: Partial<TimelineHelper> = {}): TimelineHelper {
  return { id: `h-${status}`, title: `Look at ${status}`, status, summary: "", references: [], count: 0, truncated: false, ...extra };
}

describe("macFolderLabel", () => {
  it.each([
    ["/home/ala/Desktop/Notes", "en", "Desktop/Notes"],
    ["/Users/ala/Downloads", "pl", "Pobrane"],
    ["/home/ala/Desktops/x", "en", "~/Desktops/x"],
    ["/srv/Desktop", "en", "/srv/Desktop"],
  ] as const)("%s in %s → %s", (path, language, expected) => {
    setLanguagePreference(language);
    expect(macFolderLabel(path)).toBe(expected);
  });
});

describe("ActivityTimeline", () => {
  it("shows a helper's step, which names a folder the model chose, with invisible characters made visible", () => {
    const working = helper("working", { step: "Listing /home/ala/\u202Egpj.exe" });
    const { container } = render(<ActivityTimeline entries={[]} running helpers={[working]} />);
    expect(container.textContent).not.toContain("\u202E");
    expect(container.textContent).toContain("Listing /home/ala/\u27E8U+202E\u27E9gpj.exe");
  });

  it("shows nothing without entries or helpers", () => {
    const { container } = render(<ActivityTimeline entries={[]} running={false} />);
    expect(container.innerHTML).toBe("");
  });

  it("names the newest unfinished entry and the working helpers while running, with the list open", () => {
    const entries = [
      entry("list_local", "/home/ala/Documents", { count: 3, bytes: 2048, groups: 2 }),
      entry("find_local", "/home/ala/Pictures", { duration: undefined }),
      entry("list_local", "/home/ala/Desktop/Old", { duration: undefined }),
    ];
    const helpers = [helper("working"), helper("queued"), helper("done")];
    const { container } = render(<ActivityTimeline entries={entries} running helpers={helpers} />);
    const status = container.querySelector(".assistant-activity-running")!;
    expect(status.textContent).toBe("Looking through 2 places at once" + "Listing folder “Desktop/Old”…");
    expect(container.querySelector("details")!.open).toBe(true);
    expect(container.querySelectorAll(".assistant-activity-list .assistant-spinner")).toHaveLength(4);
    expect(container.querySelector(".assistant-activity-totals")!.textContent).toContain("Recognised file types: 2");
  });

  it("summarises the distinct places looked through, closed once finished", () => {
    const entries = [
      entry("list_local", "/home/ala/Documents", { count: 2, bytes: 10, groups: 1 }),
      entry("list_local", "/home/ala/Documents", { count: 1, bytes: 5, groups: 3 }),
      entry("search_cloud", "invoice"),
      entry("stat_local", "/home/ala/x"),
    ];
    const { container } = render(<ActivityTimeline entries={entries} running={false} />);
    expect(container.querySelector("summary")!.textContent).toBe("Checked 2 folders");
    expect(container.querySelector("details")!.open).toBe(false);
    expect(container.querySelector(".assistant-activity-totals")!.textContent).toContain("3 files");
    expect(container.querySelector(".assistant-activity-totals")!.textContent).toContain("Recognised file types: 3");
    expect(container.querySelectorAll(".assistant-spinner")).toHaveLength(0);

    const checks = render(<ActivityTimeline entries={[entry("recent_changes", "")]} running={false} />);
    expect(checks.container.querySelector("summary")!.textContent).toBe("Completed 1 check");
  });

  it("shows a read's details, and its excerpt only while the text is known", () => {
    const read = entry("read_local_text", "Report.pdf", { content: { kind: "pdf", chars: 1200, pages: 3 } });
    const failed = entry("read_local_text", "photo.heic");
    const excerpts = new Map([[read.actionId!, "Quarterly numbers…"]]);
    const live = render(<ActivityTimeline entries={[read, failed]} running={false} excerpts={excerpts} />);
    const rows = live.container.querySelectorAll(".assistant-activity-entry");
    expect(rows[0]!.textContent).toContain("Read Report.pdf");
    expect(rows[0]!.textContent).toContain("3 pages, 1,200 characters");
    expect(rows[0]!.querySelector(".assistant-excerpt pre")!.textContent).toBe("Quarterly numbers…");
    expect(rows[1]!.textContent).toContain("Format not supported");
    expect(rows[1]!.querySelector(".assistant-excerpt")).toBeNull();
    cleanup();

    const reloaded = render(<ActivityTimeline entries={[read]} running={false} />);
    expect(reloaded.container.querySelector(".assistant-excerpt")).toBeNull();
    expect(reloaded.container.textContent).toContain("1,200 characters");
  });

  it("shows each helper's state, error unless stopped, and at most five references", () => {
    const references = Array.from({ length: 7 }, (_, index) => ({ name: `ref${index}.txt`, kind: "file" as const }));
    const helpers = [
      helper("done", { summary: "Found **two** drafts", references, count: 7 }),
      helper("error", { error: "Too many files" }),
      helper("stopped", { error: "assistant_stopped" }),
    ];
    const { container } = render(<ActivityTimeline entries={[]} running={false} helpers={helpers} />);
    const rows = container.querySelectorAll(".assistant-helper");
    expect(rows[0]!.querySelector(".assistant-state")!.getAttribute("data-state")).toBe("done");
    expect(rows[0]!.querySelector("summary")!.textContent).toBe("Summary · 7 files");
    expect(rows[0]!.querySelector(".assistant-markdown strong")!.textContent).toBe("two");
    expect(rows[0]!.querySelectorAll("details li")).toHaveLength(5);
    expect(rows[0]!.textContent).toContain("More references were left out.");
    expect(rows[1]!.querySelector(".assistant-state")!.getAttribute("data-state")).toBe("failed");
    expect(rows[1]!.querySelector(".assistant-helper-error")!.textContent).toBe("Too many files");
    expect(rows[2]!.querySelector(".assistant-helper-error")).toBeNull();
  });

  it("keeps the list open after the run ends when the user left it open", () => {
    const entries = [entry("list_local", "/home/ala/Music")];
    const { container, rerender } = render(<ActivityTimeline entries={entries} running />);
    expect(container.querySelector("details")!.open).toBe(true);
    rerender(<ActivityTimeline entries={entries} running={false} />);
    expect(container.querySelector("details")!.open).toBe(true);
    const details = container.querySelector("details")!;
    details.open = false;
    fireEvent(details, new Event("toggle"));
    rerender(<ActivityTimeline entries={entries} running={false} />);
    expect(container.querySelector("details")!.open).toBe(false);
  });
});
