import { render, screen } from "@testing-library/react";
import { setLanguagePreference } from "../i18n";
import { ConnectionStatus } from "./ConnectionStatus";
import { FileIcon, PrivacyBadge, TrashFolderSummary } from "./FileBadges";
import { Icon, iconNames } from "./Icon";
import { StorageMeter } from "./StorageMeter";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  setLanguagePreference("en");
});

describe("Icon", () => {
  it("draws every named icon with its own paths and an unknown name as an empty icon", () => {
    const drawings = new Set<string>();
    for (const name of iconNames) {
      const { container, unmount } = render(<Icon name={name} />);
      const svg = container.querySelector("svg.icon")!;
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("aria-hidden")).toBe("true");
      expect(svg.querySelectorAll("path").length).toBeGreaterThan(0);
      drawings.add(svg.innerHTML);
      unmount();
    }
    expect(drawings.size).toBe(iconNames.length);
    const { container } = render(<Icon name="nonexistent" />);
    expect(container.querySelector("svg.icon")!.childElementCount).toBe(0);
  });
});

describe("FileIcon", () => {
  it.each([
    ["archive.tar.gz", "file-icon archive", "Type: Compressed file", "GZ"],
    ["notes.markdown", "file-icon text", "Type: Text", "FILE"],
    ["README", "file-icon other", "Type: File", "FILE"],
  ])("%s", (name, className, label, badge) => {
    render(<FileIcon name={name} />);
    const icon = screen.getByRole("img");
    expect(icon.className).toBe(className);
    expect(icon.getAttribute("aria-label")).toBe(label);
    expect(icon.textContent).toBe(badge);
  });
});

describe("PrivacyBadge", () => {
  it("renders nothing for a standard folder", () => {
    const { container } = render(<PrivacyBadge level="standard" />);
    expect(container.innerHTML).toBe("");
  });

  it("labels a vault with its name and hint", () => {
    render(<PrivacyBadge level="vault" />);
    const badge = screen.getByRole("img");
    expect(badge.getAttribute("aria-label")).toBe(
      "Vault: Encrypted on this computer, with no content processing at all. AI sees only names.",
    );
    expect(badge.getAttribute("title")).toBe(badge.getAttribute("aria-label"));
  });
});

describe("TrashFolderSummary", () => {
  it("shows the safe name, the count and the size", () => {
    const { container } = render(<TrashFolderSummary name={" Old\u202E"} fileCount={1} size={1500} />);
    expect(container.textContent).toBe("␠Old⟨U+202E⟩ · 1 file · 1.5 KB");
    expect(container.querySelector("bdi.safe-name")!.textContent).toBe("␠Old⟨U+202E⟩");
  });
});

describe("ConnectionStatus", () => {
  it("is an empty status span without a status", () => {
    render(<ConnectionStatus status={null} />);
    const status = screen.getByRole("status");
    expect(status.className).toBe("connection-status");
    expect(status.childNodes).toHaveLength(0);
  });

  it("shows the message with its tone, and floats when asked", () => {
    render(<ConnectionStatus floating status={{ message: () => "Reconnecting…", tone: "warning" }} />);
    const status = screen.getByRole("status");
    expect(status.className).toBe("connection-status warning connection-notice");
    expect(status.textContent).toBe("Reconnecting…");
    expect(status.querySelector("svg.icon")).not.toBeNull();
  });
});

describe("StorageMeter", () => {
  function meterOf(container: HTMLElement) {
    const root = container.querySelector(".storage-meter")!;
    const meter = root.querySelector("meter");
    return { root, meter, paragraphs: [...root.querySelectorAll("p")].map((p) => p.textContent) };
  }

  it("warns when almost full", () => {
    const { root, meter, paragraphs } = meterOf(render(<StorageMeter used={950} quota={1000} />).container);
    expect(root.className).toBe("storage-meter low");
    expect(root.getAttribute("title")).toBe("50 B free");
    expect(paragraphs).toEqual(["In the cloud95%", "950 B of 1 KB", "Running low on space: 50 B left."]);
    expect(meter!.getAttribute("aria-label")).toBe("Storage used");
    expect([meter!.min, meter!.max, meter!.value, meter!.high, meter!.optimum]).toEqual([0, 1000, 950, 900, 0]);
  });

  it("caps an over-full account at the quota", () => {
    const { root, meter, paragraphs } = meterOf(render(<StorageMeter used={1200} quota={1000} />).container);
    expect(root.className).toBe("storage-meter low");
    expect(root.getAttribute("title")).toBe("0 B free");
    expect(paragraphs[0]).toBe("In the cloud100%");
    expect(meter!.value).toBe(1000);
  });

  it("treats a zero quota as empty, not low", () => {
    const { root, meter, paragraphs } = meterOf(render(<StorageMeter used={10} quota={0} />).container);
    expect(root.className).toBe("storage-meter");
    expect(paragraphs[0]).toBe("In the cloud0%");
    expect(paragraphs[2]).toBe("Space in the cloud, not on your disk.");
    expect(meter!.max).toBe(1);
  });

  it("shows only the unlimited line from 10^15 bytes on", () => {
    const { root, meter, paragraphs } = meterOf(render(<StorageMeter used={2e9} quota={1e15} />).container);
    expect(meter).toBeNull();
    expect(root.hasAttribute("title")).toBe(false);
    expect(paragraphs).toEqual(["2 GB in the cloud · unlimited"]);
  });

  it("still shows the meter just below 10^15 bytes", () => {
    const { meter } = meterOf(render(<StorageMeter used={0} quota={999_999_999_999_999} />).container);
    expect(meter).not.toBeNull();
  });

  it("follows the active language", () => {
    setLanguagePreference("pl");
    const { paragraphs } = meterOf(render(<StorageMeter used={500} quota={1000} />).container);
    expect(paragraphs[0]).toMatch(/^W chmurze50\s?%$/u);
  });
});
