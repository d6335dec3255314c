import { render } from "@testing-library/react";
import { SafeName } from "./SafeName";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

// jsdom lays nothing out: the measuring span is given 10 px per code point of
// its candidate, and every fitted part the width set in `partWidth`.
let partWidth = 0;

beforeEach(() => {
  partWidth = 0;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const candidate = this.getAttribute("data-name-measure");
    const width = candidate !== null ? Array.from(candidate).length * 10 : partWidth;
    return { width, height: 10, top: 0, left: 0, right: width, bottom: 10, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

function shownText(element: Element | null): string {
  return element?.firstChild?.textContent ?? "";
}

describe("SafeName", () => {
  it("renders the plain form as one isolated element holding the whole safe text", () => {
    const long = `${"a".repeat(296)}.pdf`;
    const { container } = render(<SafeName name={` ${long}`} />);
    const bdi = container.querySelector("bdi.safe-name")!;
    expect(bdi.className).toBe("safe-name");
    expect(bdi.textContent).toBe(`␠${long}`);
    expect(bdi.getAttribute("title")).toBe(`␠${long}`);
  });

  it("splits a long file name into a base cut by layout and the whole extension", () => {
    const base = "b".repeat(296);
    const { container } = render(<SafeName name={`${base}.docx`} splitExtension />);
    const bdi = container.querySelector("bdi")!;
    expect(bdi.className).toBe("safe-name file-name");
    expect(bdi.getAttribute("title")).toBe(`${base}.docx`);
    expect(bdi.querySelector(".name-base")!.textContent).toBe(base);
    expect(bdi.querySelector(".name-ext")!.textContent).toBe(".docx");
    expect(bdi.querySelector(".name-measure")).toBeNull();
  });

  it("gives a name without an extension only a base part", () => {
    const { container } = render(<SafeName name=".profile" splitExtension />);
    expect(container.querySelector(".name-base")!.textContent).toBe(".profile");
    expect(container.querySelector(".name-ext")).toBeNull();
  });

  it("shows escapes in the extension part and keeps the parts adding up to the title", () => {
    const { container } = render(<SafeName name={"a\u202Eb.t\u200Bx"} splitExtension />);
    const bdi = container.querySelector("bdi")!;
    expect(bdi.getAttribute("title")).toBe("a⟨U+202E⟩b.t⟨U+200B⟩x");
    expect(shownText(bdi.querySelector(".name-base"))).toBe("a⟨U+202E⟩b");
    expect(shownText(bdi.querySelector(".name-ext"))).toBe(".t⟨U+200B⟩x");
  });

  it("fits a part with escapes by whole escapes", () => {
    partWidth = 130;
    const flag = "🏴\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}";
    const { container } = render(<SafeName name={`${flag}.txt`} splitExtension />);
    const base = container.querySelector(".name-base")!;
    // 1 + 9 + 1 code points = 110 px fits in 130; one more escape would not.
    expect(shownText(base)).toBe("🏴⟨U+E0067⟩…");
    expect(base.querySelector(".name-measure")!.getAttribute("aria-hidden")).toBe("true");
    expect(container.querySelector(".name-ext")!.textContent).toBe(".txt");
  });

  it("shows nothing of a part narrower than the ellipsis, and a part that fits whole", () => {
    partWidth = 5;
    const { container, rerender } = render(<SafeName name={"x\u202Ey.txt"} splitExtension />);
    expect(shownText(container.querySelector(".name-base"))).toBe("");
    partWidth = 500;
    rerender(<SafeName name={"x\u202Ez.txt"} splitExtension />);
    expect(shownText(container.querySelector(".name-base"))).toBe("x⟨U+202E⟩z");
  });

  it("shows the whole text while the part has no width", () => {
    partWidth = 0;
    const { container } = render(<SafeName name={"x\u202Ey.txt"} splitExtension />);
    expect(shownText(container.querySelector(".name-base"))).toBe("x⟨U+202E⟩y");
  });
});
