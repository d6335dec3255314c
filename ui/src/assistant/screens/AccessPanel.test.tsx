import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AssistantError } from "../errors";
import { AssistantAccessPanel, volumeRefreshMs, type AssistantAccessPanelProps } from "./AccessPanel";
import { fakeAccessActions } from "./testing/sheetController";

vi.setConfig({ testTimeout: 30_000 });
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const home = "/home/ala";

function panel(extra: Partial<AssistantAccessPanelProps> = {}) {
  const actions = fakeAccessActions(home);
  const props: AssistantAccessPanelProps = {
    roots: [],
    contentRoots: [],
    suggestions: [`${home}/Desktop`, `${home}/Documents`, `${home}/Downloads`],
    workingIds: [],
    error: null,
    controller: actions,
    volumes: async () => [],
    ...extra,
  };
  const view = render(<AssistantAccessPanel {...props} />);
  return { ...view, actions, rerender: (more: Partial<AssistantAccessPanelProps>) => view.rerender(<AssistantAccessPanel {...props} {...more} />) };
}

const flush = () => act(async () => {});

describe("AssistantAccessPanel", () => {
  it("lists a newly mounted volume within 15 s, and drops it from the offers once it is a root", async () => {
    vi.useFakeTimers();
    let mounted: string[] = [];
    const volumes = vi.fn(async () => mounted);
    const { container, actions, rerender } = panel({ volumes });
    await flush();
    expect(volumes).toHaveBeenCalledTimes(1);
    expect(actions.refreshContentConsent).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".assistant-access-volume")).toBeNull();

    mounted = ["/media/ala/Backup\u202Edisk"];
    await act(async () => vi.advanceTimersByTime(volumeRefreshMs - 1));
    expect(container.querySelector(".assistant-access-volume")).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    const offer = container.querySelector(".assistant-access-volume")!;
    // The name is shown safe: no bidirectional override reaches the page.
    expect(offer.textContent).toMatch(/^New volume: Backup.+disk\. Add\?Allow$/);
    expect(offer.textContent).not.toContain("\u202E");
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    expect(actions.grantVolume).toHaveBeenCalledWith("/media/ala/Backup\u202Edisk");

    rerender({ volumes, roots: ["/media/ala/Backup\u202Edisk"] });
    expect(container.querySelector(".assistant-access-volume")).toBeNull();
    expect(container.querySelector(".assistant-access-roots")!.textContent).toContain("Backup");
  });

  it("stops asking when closed, and reports a failed listing as the controller's error", async () => {
    vi.useFakeTimers();
    const volumes = vi.fn(async () => Promise.reject(new AssistantError("file_io")));
    const { actions, unmount } = panel({ volumes });
    await flush();
    expect(actions.reportError).toHaveBeenCalledWith(expect.objectContaining({ code: "file_io" }));
    unmount();
    await act(async () => vi.advanceTimersByTime(volumeRefreshMs * 3));
    expect(volumes).toHaveBeenCalledTimes(1);
  });

  it("offers consent only where it can be given, checked when a consented root covers it", () => {
    const roots = [home, `${home}/Documents`, `${home}/Projects`, "/media/ala/Disk"];
    const { container, actions } = panel({ roots, contentRoots: [`${home}/Documents`] });
    const rows = Array.from(container.querySelectorAll(".assistant-access-roots li"));
    expect(rows.map((row) => row.querySelector(".assistant-access-root")!.textContent)).toEqual([
      "Whole computer",
      `${home}/Documents`,
      `${home}/Projects`,
      "/media/ala/Disk",
    ]);
    const boxes = rows.map((row) => row.querySelector<HTMLInputElement>("input[type=checkbox]")?.checked ?? null);
    expect(boxes).toEqual([null, true, false, null]);
    fireEvent.click(rows[1]!.querySelector("input")!);
    expect(actions.setContentConsent).toHaveBeenCalledWith(`${home}/Documents`, false);
    fireEvent.click(rows[2]!.querySelector("input")!);
    expect(actions.setContentConsent).toHaveBeenCalledWith(`${home}/Projects`, true);
  });

  it("while a conversation runs only Revoke works", () => {
    const { actions } = panel({ roots: [`${home}/Documents`], workingIds: ["c1"] });
    for (const name of ["Whole computer", "Desktop", "Documents", "Downloads", "Choose folder"]) {
      expect(screen.getByRole("button", { name })).toHaveProperty("disabled", true);
    }
    fireEvent.click(screen.getByRole("button", { name: "Revoke access" }));
    expect(actions.revoke).toHaveBeenCalledWith(`${home}/Documents`);
  });

  it("opens the picker at a suggested folder or without one", () => {
    const { actions } = panel();
    fireEvent.click(screen.getByRole("button", { name: "Documents" }));
    expect(actions.grant).toHaveBeenCalledWith(`${home}/Documents`);
    fireEvent.click(screen.getByRole("button", { name: "Choose folder" }));
    expect(actions.grant).toHaveBeenLastCalledWith();
  });

  it("asks before granting the whole computer, and forgets the question when the page is hidden", () => {
    const { actions } = panel();
    fireEvent.click(screen.getByRole("button", { name: "Whole computer" }));
    expect(screen.getByText(/^Velun will see file names and sizes/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(actions.wholeMac).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Whole computer" }));
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    fireEvent(document, new Event("visibilitychange"));
    visibility.mockRestore();
    expect(screen.queryByRole("button", { name: "Confirm" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Whole computer" }));
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    expect(actions.wholeMac).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["assistant_content_policy_corrupt", "Repair", "repairContentProtection"],
    ["assistant_journal_corrupt", "Recover protection", "recoverProtection"],
  ] as const)("offers the repair for %s", (code, button, action) => {
    const { actions } = panel({ error: new AssistantError(code) });
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(actions[action]).toHaveBeenCalled();
  });
});
