import { render } from "@testing-library/react";
import { isModalOpen, onModalClose, registerModal, useWhenHidden } from "./modal";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

let visibility: DocumentVisibilityState = "visible";

beforeEach(() => {
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});

afterEach(() => {
  vi.restoreAllMocks();
});

function hide() {
  visibility = "hidden";
  document.dispatchEvent(new Event("visibilitychange"));
}

function Closer({ onHidden }: { onHidden: () => void }) {
  useWhenHidden(onHidden);
  return null;
}

describe("modal registry", () => {
  it("runs the close listeners once, however often a token is released", () => {
    const listener = vi.fn();
    const stop = onModalClose(listener);
    const release = registerModal();
    expect(isModalOpen()).toBe(true);
    release();
    release();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(isModalOpen()).toBe(false);
    stop();
  });
});

describe("useWhenHidden", () => {
  it("closes when the page is hidden and nothing modal is open", () => {
    const onHidden = vi.fn();
    const { unmount } = render(<Closer onHidden={onHidden} />);
    hide();
    expect(onHidden).toHaveBeenCalledTimes(1);
    unmount();
    hide();
    expect(onHidden).toHaveBeenCalledTimes(1);
  });

  it("waits for the last modal interaction to end", () => {
    const onHidden = vi.fn();
    render(<Closer onHidden={onHidden} />);
    const first = registerModal();
    const second = registerModal();
    hide();
    first();
    expect(onHidden).not.toHaveBeenCalled();
    second();
    expect(onHidden).toHaveBeenCalledTimes(1);
  });

  it("does not close when a modal interaction ends while the page is visible", () => {
    const onHidden = vi.fn();
    render(<Closer onHidden={onHidden} />);
    registerModal()();
    expect(onHidden).not.toHaveBeenCalled();
  });

  it("runs the newest callback", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Closer onHidden={first} />);
    rerender(<Closer onHidden={second} />);
    hide();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });
});
